import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { KEY, createFakeShell } from '../../test/fakeShell'

let shell
vi.mock('@/bridge', () => ({
  invoke: (...args) => shell.invoke(...args),
  fs: new Proxy({}, { get: (_, name) => (...args) => shell.fs[name](...args) }),
}))

let store, snack, file
// A page of its own over the same files, as a window has: its own modules, its own store and,
// until it fetches one, no key.
async function openPage() {
  vi.resetModules()
  const { useFavoritesStore } = await import('./store')
  const page = { snack: (await import('@/shell/snack')).snack, file: await import('./profileFile') }
  const pinia = createPinia()
  setActivePinia(pinia)
  page.store = useFavoritesStore(pinia)
  return page
}

async function newPage() {
  ;({ store, snack, file } = await openPage())
}

beforeEach(async () => {
  shell = createFakeShell()
  await newPage()
})

const PATH = 'data/favorites.json'

// What a fresh read of the file gives.
function saved() {
  return file.readFavoritesFile()
}

// The page has read `list` from its file.
async function given(list) {
  await file.writeFavoritesFile(list)
  await store.loadFavorites()
  expect(store.favorites).toHaveLength(list.length)
}

const names = (list) => list.map((p) => p.name)

function failFetchKey(times) {
  for (let i = 0; i < times; i++) shell.invoke.mockRejectedValueOnce('Cannot create an item in a locked collection')
}

// Lets a test decide when a file read answers.
function deferred() {
  let resolve
  const promise = new Promise((res) => {
    resolve = res
  })
  return { promise, resolve }
}

// The next call of the file service's `name` waits until the test opens the gate.
function holdNext(name) {
  const gate = deferred()
  const real = shell.fs[name].getMockImplementation()
  shell.fs[name].mockImplementationOnce(async (...args) => {
    await gate.promise
    return real(...args)
  })
  return gate
}

// What `value` looks like in a file made under another key, as after the credential-store item
// was reset. The file itself is left as it was.
async function envelopeUnder(key, value) {
  vi.resetModules()
  const other = await import('./profileFile')
  const [before, mine] = [shell.files.get(PATH), shell.key]
  shell.key = key
  try {
    await other.writeFavoritesFile(value)
    return shell.files.get(PATH)
  } finally {
    shell.key = mine
    if (before === undefined) shell.files.delete(PATH)
    else shell.files.set(PATH, before)
  }
}

// The copies of unreadable files kept beside the profile file, as [path, text].
const KEPT = /^data\/favorites-unreadable-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\dZ(-\d+)?\.json$/
const keptFiles = () => [...shell.files].filter(([path]) => path !== PATH)

function profile(name, over = {}) {
  return {
    id: null,
    name,
    color: '#4caf50',
    canSsh: true,
    useSsh: false,
    sshOpts: { user: '', host: '', port: 22, password: '', keyfile: null },
    driverName: 'MySQL',
    driverOpts: { host: 'localhost', port: '3306' },
    ...over,
  }
}

describe('favorites store', () => {
  it('starts with a new profile in member order and an empty list', () => {
    expect(Object.keys(store.selection)).toEqual([
      'id', 'name', 'color', 'canSsh', 'useSsh', 'sshOpts', 'driverName', 'driverOpts',
    ])
    expect(store.selection).toEqual({
      id: null,
      name: '',
      color: '#4caf50',
      canSsh: true,
      useSsh: false,
      sshOpts: { user: '', host: '', port: 22, password: '', keyfile: null },
      driverName: null,
      driverOpts: {},
    })
    expect(Object.keys(store.selection.sshOpts)).toEqual(['user', 'host', 'port', 'password', 'keyfile'])
    expect(store.favorites).toEqual([])
  })

  it('saving a new profile appends it with an id and selects it; saving again replaces it', async () => {
    store.selection.name = 'first'
    await store.saveFavorite(store.selection)
    const first = store.selection
    expect(first.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    expect(store.favorites).toHaveLength(1)
    expect(store.favorites[0]).toBe(first)
    expect(snack.value).toEqual({ color: 'green', enabled: true, text: 'Saved' })
    expect(shell.fs.mkdir).toHaveBeenCalledWith('data', true)

    await store.saveFavorite(profile('second'))
    first.name = 'renamed'
    await store.saveFavorite(first)
    expect(store.favorites.map((p) => p.name)).toEqual(['renamed', 'second'])
    expect(store.favorites[0]).not.toBe(first)
    expect(store.favorites[0].driverOpts).toBe(first.driverOpts)
    expect((await saved()).map((p) => p.name)).toEqual(['renamed', 'second'])
  })

  it('edits of a selected entry land in the list and in the next write', async () => {
    await given([profile('a', { id: '1' }), profile('b', { id: '2' })])
    store.setSelection(store.favorites[0])
    store.selection.name = 'a edited'
    expect(store.favorites[0].name).toBe('a edited')
    await store.saveFavorite(store.favorites[1])
    expect((await saved()).map((p) => p.name)).toEqual(['a edited', 'b'])
  })

  it('selecting an SQLite profile switches its SSH flag off', () => {
    store.favorites = [profile('s', { id: '1', driverName: 'SQLite' }), profile('m', { id: '2' })]
    store.setSelection(store.favorites[0])
    store.setSelection(store.favorites[1])
    expect(store.favorites.map((p) => p.canSsh)).toEqual([false, true])
  })

  it('duplicates right after the entry with copied settings', async () => {
    await given([profile('a', { id: '1' }), { id: '2', label: 'old', driverOpts: { host: 'h' } }, profile('c', { id: '3' })])
    store.setSelection(store.favorites[0])
    await store.dupeFavorite(store.favorites[1])
    await store.dupeFavorite(store.favorites[0])
    expect(store.favorites.map((p) => p.name ?? p.label)).toEqual(['a', 'a - Copy', 'old', 'old - Copy', 'c'])
    const copy = store.favorites[1]
    expect(copy.id).not.toBe('1')
    copy.driverOpts.port = '3307'
    expect(store.favorites[0].driverOpts.port).toBe('3306')
    expect(store.selection.id).toBe('1')
    expect(await saved()).toHaveLength(5)
  })

  it('deleting the selected profile selects a new one; deleting another leaves it', async () => {
    await given([profile('a', { id: '1' }), profile('b', { id: '2' }), profile('c', { id: '3' })])
    store.setSelection(store.favorites[0])
    await store.deleteFavorite(store.favorites[1])
    expect(store.selection.id).toBe('1')
    await store.deleteFavorite(store.favorites[0])
    expect(store.selection.id).toBeNull()
    expect(store.favorites.map((p) => p.name)).toEqual(['c'])
    expect((await saved()).map((p) => p.name)).toEqual(['c'])
  })

  it('load fills the list; a failed load shows the error and keeps the list', async () => {
    await file.writeFavoritesFile([profile('a', { id: '1' })])
    await store.loadFavorites()
    expect(store.favorites.map((p) => p.name)).toEqual(['a'])

    const envelope = JSON.parse(shell.files.get('data/favorites.json'))
    envelope.hmac = envelope.hmac.replace(/^./, (c) => (c === '0' ? '1' : '0'))
    shell.files.set('data/favorites.json', JSON.stringify(envelope))
    await store.loadFavorites()
    expect(store.favorites.map((p) => p.name)).toEqual(['a'])
    expect(snack.value.color).toBe('red')
    expect(String(snack.value.text)).toMatch(/authentication code/)
  })

  it('a failed save shows the error text and keeps the change in memory', async () => {
    shell.key = 'nope'
    await store.saveFavorite(profile('a'))
    expect(snack.value).toEqual({ color: 'red', enabled: true, text: 'Error: Failed to load encryption key!' })
    expect(store.favorites).toHaveLength(1)
    expect(shell.fs.writeTextFile).not.toHaveBeenCalled()

    shell.key = createFakeShell().key
    shell.fs.writeTextFile.mockRejectedValueOnce('forbidden path: /x')
    await store.saveFavorite(store.selection)
    expect(snack.value.text).toBe('forbidden path: /x')
  })

  describe('a read that fails for a cause that may pass leaves the file as it was', () => {
    const earlier = [profile('a', { id: '1' }), profile('b', { id: '2' })]
    const LEFT = 'The profile file could not be read and was left as it was: '
    const DENIED = 'failed to open /home/u/.local/share/io.quillbrook.morvik/data/favorites.json: Permission denied (os error 13)'
    // The shell's answer for bytes that are not UTF-8: the page never sees them, so it cannot keep them.
    const NOT_UTF8 = 'failed to read /home/u/.local/share/io.quillbrook.morvik/data/favorites.json: not valid UTF-8 text'
    const causes = [
      ['the credential store is locked', () => shell.invoke.mockRejectedValue('Cannot create an item in a locked collection'),
        `${LEFT}Cannot create an item in a locked collection`],
      ['the file service fails', () => shell.fs.readTextFile.mockRejectedValue(DENIED), `${LEFT}${DENIED}`],
      ['the file holds bytes that are not UTF-8', () => shell.fs.readTextFile.mockRejectedValue(NOT_UTF8), `${LEFT}${NOT_UTF8}`],
      // A key problem, not a file problem.
      ['the key has the wrong form', () => {
        shell.key = 'A'.repeat(64)
      }, 'Error: Failed to load encryption key!'],
    ]
    const actions = [
      ['Save', async () => {
        await store.saveFavorite(profile('new'))
        return ['new']
      }],
      ['Duplicate', async () => {
        await store.saveFavorite(profile('new'))
        await store.dupeFavorite(store.favorites[0])
        return ['new', 'new - Copy']
      }],
      ['Delete', async () => {
        await store.saveFavorite(profile('new'))
        await store.deleteFavorite(store.favorites[0])
        return []
      }],
    ]
    const table = causes.flatMap(([cause, spoil, message]) => actions.map(([action, act]) => [cause, action, spoil, message, act]))

    it.each(table)('%s, then %s: nothing is written and the bar says so', async (_cause, _action, spoil, message, act) => {
      await file.writeFavoritesFile(earlier)
      const text = shell.files.get(PATH)
      await newPage()
      spoil()
      await store.loadFavorites()
      expect(snack.value.color).toBe('red')
      shell.fs.writeTextFile.mockClear()

      const inMemory = await act()
      expect(shell.files.get(PATH)).toBe(text)
      expect(shell.fs.writeTextFile).not.toHaveBeenCalled()
      expect(snack.value).toEqual({ color: 'red', enabled: true, text: message })
      expect(names(store.favorites)).toEqual(inMemory)
    })
  })

  describe('a file this key can never read is kept beside the new one', () => {
    const earlier = [profile('a', { id: '1' }), profile('b', { id: '2' })]
    const causes = [
      ['an envelope made under another key', () => envelopeUnder('ff'.repeat(32), earlier)],
      ['a tampered ciphertext', (text) => text.replace(/"ciphertext":"./, (m) => m.slice(0, -1) + (m.at(-1) === '0' ? '1' : '0'))],
      ['a damaged file', (text) => text.slice(0, -10)],
      ['an envelope followed by a line end', (text) => text + '\n'],
      ['text that is not JSON', () => 'prof\u00efles \u2713 12345678901234567890 \u0000 \ud83d\ude00'],
      ['JSON that is no list', () => '{"a":1}'],
      ['a list with an entry that is no profile', () => '[null,{"id":"1","name":"a"}]'],
      ['an authentic envelope that holds no list', () => envelopeUnder(KEY, { a: 1 })],
    ]
    const actions = [
      ['Save', () => store.saveFavorite(profile('new')), ['a', 'b', 'new'], 'Saved. '],
      ['Save of an edited entry', () => {
        store.favorites[0].name = 'a renamed'
        return store.saveFavorite(store.favorites[0])
      }, ['a renamed', 'b'], 'Saved. '],
      ['Duplicate', () => store.dupeFavorite(store.favorites[0]), ['a', 'a - Copy', 'b'], ''],
      ['Delete', () => store.deleteFavorite(store.favorites[0]), ['b'], ''],
    ]
    const table = causes.flatMap(([cause, spoil]) => actions.map(([action, ...rest]) => [cause, action, spoil, ...rest]))

    it.each(table)('%s, then %s: the bytes are kept and the change lands', async (_cause, _action, spoil, act, expected, prefix) => {
      await given(earlier)
      const text = await spoil(shell.files.get(PATH))
      shell.files.set(PATH, text)

      await act()
      const kept = keptFiles()
      expect(kept).toHaveLength(1)
      const [[keptPath, keptText]] = kept
      expect(keptPath).toMatch(KEPT)
      expect(keptText).toBe(text)
      expect(snack.value).toEqual({ color: 'green', enabled: true, text: `${prefix}The unreadable profile file was kept as ${keptPath}` })
      expect(names(await saved())).toEqual(expected)
      expect(names(store.favorites)).toEqual(expected)
    })

    it('a page that starts on such a file keeps it at its first save', async () => {
      shell.files.set(PATH, await envelopeUnder('ff'.repeat(32), earlier))
      const text = shell.files.get(PATH)
      await newPage()
      await store.loadFavorites()
      expect(String(snack.value.text)).toMatch(/authentication code/)
      expect(keptFiles()).toEqual([])

      store.selection.name = 'new'
      await store.saveFavorite(store.selection)
      expect(keptFiles().map(([, kept]) => kept)).toEqual([text])
      expect(names(await saved())).toEqual(['new'])
      await store.saveFavorite(store.selection)
      expect(snack.value.text).toBe('Saved')
      expect(keptFiles()).toHaveLength(1)
    })

    it('a later copy never replaces an earlier one', async () => {
      vi.useFakeTimers({ toFake: ['Date'] })
      vi.setSystemTime(new Date('2025-01-31T12:30:45.250Z'))
      try {
        await given(earlier)
        shell.files.set(PATH, 'damaged once')
        await store.saveFavorite(profile('x'))
        shell.files.set(PATH, 'damaged twice')
        await store.saveFavorite(profile('y'))
        expect(Object.fromEntries(keptFiles())).toEqual({
          'data/favorites-unreadable-2025-01-31T12-30-45Z.json': 'damaged once',
          'data/favorites-unreadable-2025-01-31T12-30-45Z-2.json': 'damaged twice',
        })
        expect(names(await saved())).toEqual(['a', 'b', 'x', 'y'])
      } finally {
        vi.useRealTimers()
      }
    })

    it.each([
      ['an empty file', ''],
      ['a file of white space', ' \n\t\r\n'],
    ])('%s holds nothing and is replaced without a copy', async (_name, blank) => {
      await given(earlier)
      shell.files.set(PATH, blank)
      await store.saveFavorite(profile('new'))
      expect(keptFiles()).toEqual([])
      expect(snack.value.text).toBe('Saved')
      expect(names(await saved())).toEqual(['a', 'b', 'new'])
    })

    // The file is unreadable, and the write that would replace it cannot be made for now: nothing at
    // all is written, not even the copy, until the cause has passed.
    it.each([
      ['the credential store is locked', () => shell.invoke.mockRejectedValue('Cannot create an item in a locked collection'),
        'The profile file could not be read and was left as it was: Cannot create an item in a locked collection'],
      ['the key has the wrong form', () => {
        shell.key = 'A'.repeat(64)
      }, 'Error: Failed to load encryption key!'],
    ])('a damaged file and %s: nothing is written until it passes', async (_cause, spoil, message) => {
      shell.files.set(PATH, 'damaged')
      shell.folders.add('data')
      spoil()
      await store.loadFavorites()
      await store.saveFavorite(profile('new'))
      await store.saveFavorite(store.selection)
      expect(snack.value).toEqual({ color: 'red', enabled: true, text: message })
      expect(shell.fs.writeTextFile).not.toHaveBeenCalled()
      expect(shell.files.get(PATH)).toBe('damaged')

      shell.invoke.mockReset()
      shell.invoke.mockImplementation(async () => KEY)
      await store.saveFavorite(store.selection)
      expect(keptFiles().map(([, kept]) => kept)).toEqual(['damaged'])
      expect(names(await saved())).toEqual(['new'])
    })

    it('a write that fails after the copy was kept makes no second copy when tried again', async () => {
      await given(earlier)
      shell.files.set(PATH, 'damaged')
      const real = shell.fs.writeTextFile.getMockImplementation()
      const readOnly = 'failed to replace /d/data/favorites.json: Read-only file system (os error 30)'
      shell.fs.writeTextFile.mockImplementation(async (path, text) => {
        if (path === PATH) throw readOnly
        return real(path, text)
      })
      await store.saveFavorite(profile('new'))
      expect(snack.value.text).toBe(readOnly)
      expect(shell.files.get(PATH)).toBe('damaged')

      shell.fs.writeTextFile.mockImplementation(real)
      await store.saveFavorite(store.selection)
      const kept = keptFiles()
      expect(kept.map(([, text]) => text)).toEqual(['damaged'])
      expect(snack.value.text).toBe(`Saved. The unreadable profile file was kept as ${kept[0][0]}`)
      expect(names(await saved())).toEqual(['a', 'b', 'new'])
    })

    it('a copy that cannot be written leaves the file as it was', async () => {
      await given(earlier)
      shell.files.set(PATH, 'damaged')
      const full = 'failed to create a temporary file for /d/data/x.json: No space left on device (os error 28)'
      shell.fs.writeTextFile.mockRejectedValueOnce(full)
      await store.saveFavorite(profile('new'))
      expect(shell.files.get(PATH)).toBe('damaged')
      expect(keptFiles()).toEqual([])
      expect(snack.value).toEqual({
        color: 'red',
        enabled: true,
        text: `The unreadable profile file could not be kept and was left as it was: ${full}`,
      })
      expect(names(store.favorites)).toEqual(['a', 'b', 'new'])
    })
  })

  describe('a write after a failed read starts from the file as it is now', () => {
    const earlier = [profile('a', { id: '1' }), profile('b', { id: '2' })]

    // The page held [a, b]; the file then failed to read, and another window has since written it anew.
    it.each([
      ['a new profile is appended', () => store.saveFavorite(profile('new')), ['b edited', 'a', 'c', 'new']],
      ['an edited profile replaces its entry', () => {
        store.favorites[0].name = 'a renamed'
        return store.saveFavorite(store.favorites[0])
      }, ['b edited', 'a renamed', 'c']],
      ['a duplicate follows its entry', () => store.dupeFavorite(store.favorites[0]), ['b edited', 'a', 'a - Copy', 'c']],
      ['a delete removes its entry', () => store.deleteFavorite(store.favorites[0]), ['b edited', 'c']],
    ])('the change lands on the list the file holds now: %s', async (_name, act, expected) => {
      await given(earlier)
      shell.files.set(PATH, shell.files.get(PATH).slice(0, -10))
      await store.loadFavorites()
      await file.writeFavoritesFile([profile('b edited', { id: '2' }), profile('a', { id: '1' }), profile('c', { id: '3' })])

      await act()
      expect(names(await saved())).toEqual(expected)
      expect(names(store.favorites)).toEqual(expected)
    })

    it.each([
      ['a credential store that fails once, then answers', earlier, 1, 1, ['a', 'b', 'new']],
      ['a credential store that also fails the first save', earlier, 2, 2, ['a', 'b', 'new']],
      ['an empty file', '', 0, 1, ['new']],
    ])('%s: the save keeps every earlier profile', async (_name, content, failures, saves, expected) => {
      if (typeof content === 'string') shell.files.set(PATH, content)
      else await file.writeFavoritesFile(content)
      await newPage()
      failFetchKey(failures)
      await store.loadFavorites()
      expect(snack.value.color).toBe('red')

      store.selection.name = 'new'
      for (let i = 0; i < saves; i++) await store.saveFavorite(store.selection)
      expect(snack.value).toEqual({ color: 'green', enabled: true, text: 'Saved' })
      expect(names(await saved())).toEqual(expected)
      expect(names(store.favorites)).toEqual(expected)
      expect(store.favorites.at(-1).id).toBe(store.selection.id)
    })

    it('a save made while the first read runs waits for it', async () => {
      await file.writeFavoritesFile(earlier)
      const text = shell.files.get(PATH)
      await newPage()
      const held = deferred()
      shell.fs.readTextFile.mockReturnValueOnce(held.promise)
      const loading = store.loadFavorites()
      const saving = store.saveFavorite(profile('new'))
      await Promise.resolve()
      held.resolve(text)
      await Promise.all([loading, saving])
      expect(snack.value.text).toBe('Saved')
      expect(names(await saved())).toEqual(['a', 'b', 'new'])
      expect(names(store.favorites)).toEqual(['a', 'b', 'new'])
    })
  })

  describe('a change the file refused is written by the next read that succeeds', () => {
    it.each([
      ['the credential store was locked', async () => {
        await file.writeFavoritesFile([profile('a', { id: '1' }), profile('b', { id: '2' })])
        await newPage()
        failFetchKey(2)
        await store.loadFavorites()
      }, 'The profile file could not be read and was left as it was: Cannot create an item in a locked collection'],
      ['the write failed', async () => {
        await given([profile('a', { id: '1' }), profile('b', { id: '2' })])
        shell.fs.writeTextFile.mockRejectedValueOnce('failed to replace /d/data/favorites.json: Read-only file system (os error 30)')
      }, 'failed to replace /d/data/favorites.json: Read-only file system (os error 30)'],
    ])('%s', async (_name, setUp, refusal) => {
      await setUp()
      await store.saveFavorite(profile('new'))
      expect(snack.value.text).toBe(refusal)
      expect(names(await saved())).toEqual(['a', 'b'])

      await store.loadFavorites()
      expect(snack.value).toEqual({ color: 'green', enabled: true, text: 'Saved' })
      expect(names(await saved())).toEqual(['a', 'b', 'new'])
      expect(names(store.favorites)).toEqual(['a', 'b', 'new'])
      // Written once: the read after it finds nothing left to write.
      shell.fs.writeTextFile.mockClear()
      await store.loadFavorites()
      expect(shell.fs.writeTextFile).not.toHaveBeenCalled()
    })
  })

  describe('two windows over one file', () => {
    // Two pages that have both read `list`.
    async function twoWindows(list = []) {
      if (list.length) await file.writeFavoritesFile(list)
      const one = await openPage()
      const two = await openPage()
      await one.store.loadFavorites()
      await two.store.loadFavorites()
      return [one.store, two.store]
    }

    it('each keeps the profiles the other saved', async () => {
      const [one, two] = await twoWindows()
      await one.saveFavorite(profile('from one'))
      await two.saveFavorite(profile('from two'))
      expect(names(await saved())).toEqual(['from one', 'from two'])
      expect(names(two.favorites)).toEqual(['from one', 'from two'])

      await one.dupeFavorite(one.favorites[0])
      await two.deleteFavorite(two.favorites[1])
      expect(names(await saved())).toEqual(['from one', 'from one - Copy'])
      expect(names(two.favorites)).toEqual(['from one', 'from one - Copy'])
    })

    it('edits made in place go out with the next write; entries left alone take the other window\'s edits', async () => {
      const [one, two] = await twoWindows([profile('a', { id: '1' }), profile('b', { id: '2' }), profile('c', { id: '3' })])
      one.setSelection(one.favorites[0])
      one.selection.name = 'a by one'
      two.favorites[1].name = 'b by two'
      await two.saveFavorite(two.favorites[1])

      await one.dupeFavorite(one.favorites[2])
      expect(names(await saved())).toEqual(['a by one', 'b by two', 'c', 'c - Copy'])
      expect(names(one.favorites)).toEqual(['a by one', 'b by two', 'c', 'c - Copy'])
      // The selection is still the list's own entry.
      one.selection.name = 'a again'
      expect(one.favorites[0].name).toBe('a again')
      await one.deleteFavorite(one.favorites[3])
      expect(names(await saved())).toEqual(['a again', 'b by two', 'c'])
    })

    it('a save of a profile the other window deleted adds it back at the end', async () => {
      const [one, two] = await twoWindows([profile('a', { id: '1' }), profile('b', { id: '2' })])
      one.setSelection(one.favorites[0])
      await two.deleteFavorite(two.favorites[0])
      one.selection.name = 'a kept'
      await one.saveFavorite(one.selection)
      expect(names(await saved())).toEqual(['b', 'a kept'])
      expect(names(one.favorites)).toEqual(['b', 'a kept'])
    })
  })

  describe('one queue for the file: the file and the list end equal', () => {
    const earlier = [profile('a', { id: '1' }), profile('b', { id: '2' })]
    it.each([
      ['a read while a write runs', async () => {
        const gate = holdNext('writeTextFile')
        const saving = store.saveFavorite(profile('new'))
        await vi.waitFor(() => expect(shell.fs.writeTextFile).toHaveBeenCalled())
        const loading = store.loadFavorites()
        gate.resolve()
        await Promise.all([saving, loading])
      }, ['a', 'b', 'new']],
      ['a write while a read runs', async () => {
        const gate = holdNext('readTextFile')
        const loading = store.loadFavorites()
        const saving = store.saveFavorite(profile('new'))
        gate.resolve()
        await Promise.all([saving, loading])
      }, ['a', 'b', 'new']],
      ['two quick saves', () => Promise.all([store.saveFavorite(profile('x')), store.saveFavorite(profile('y'))]), ['a', 'b', 'x', 'y']],
      ['a save, a duplicate, a delete and a read at once', () => {
        const [a, b] = store.favorites
        return Promise.all([store.saveFavorite(profile('x')), store.dupeFavorite(a), store.deleteFavorite(b), store.loadFavorites()])
      }, ['a', 'a - Copy', 'x']],
    ])('%s', async (_name, act, expected) => {
      await given(earlier)
      shell.fs.writeTextFile.mockClear()
      await act()
      expect(names(await saved())).toEqual(expected)
      expect(names(store.favorites)).toEqual(expected)
      expect(snack.value.color).not.toBe('red')
    })
  })

  describe('each change applies to the entry it was made on', () => {
    it('a save replaces only the one of two entries that share an id', async () => {
      await given([profile('first', { id: '1' }), profile('second', { id: '1' }), profile('c', { id: '3' })])
      store.setSelection(store.favorites[1])
      store.selection.name = 'second edited'
      await store.saveFavorite(store.selection)
      expect(names(await saved())).toEqual(['first', 'second edited', 'c'])
      store.selection.driverOpts.port = '3307'
      await store.saveFavorite(store.selection)
      expect((await saved()).map((p) => p.driverOpts.port)).toEqual(['3306', '3307', '3306'])
    })

    // Entries of an older file without ids, two of them alike. Another window has since put a copy of
    // the first at the front, so places have moved.
    const older = [{ name: 'x' }, { name: 'y' }, { name: 'x' }]
    it.each([
      ['a delete of the second', () => store.deleteFavorite(store.favorites[1]), ['z', 'x', 'x']],
      ['a delete of the third', () => store.deleteFavorite(store.favorites[2]), ['z', 'x', 'y']],
      ['a duplicate of the second', () => store.dupeFavorite(store.favorites[1]), ['z', 'x', 'y', 'y - Copy', 'x']],
      ['a duplicate of the third', () => store.dupeFavorite(store.favorites[2]), ['z', 'x', 'y', 'x', 'x - Copy']],
    ])('without ids, by place and content: %s', async (_name, act, expected) => {
      await given(older)
      await file.writeFavoritesFile([{ name: 'z' }, ...older])
      await act()
      expect(names(await saved())).toEqual(expected)
      expect(names(store.favorites)).toEqual(expected)
    })
  })

  it('names profiles by name, then label, then title', () => {
    expect(store.getFavoriteName({ name: '', label: 'l' })).toBe('')
    expect(store.getFavoriteName({ name: null, label: 'l', title: 't' })).toBe('l')
    expect(store.getFavoriteName({ title: 't' })).toBe('t')
  })
})
