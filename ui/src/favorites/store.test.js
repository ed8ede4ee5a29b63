import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { createFakeShell } from '../../test/fakeShell'

let shell
vi.mock('@/bridge', () => ({
  invoke: (...args) => shell.invoke(...args),
  fs: new Proxy({}, { get: (_, name) => (...args) => shell.fs[name](...args) }),
}))

let store, snack, file
// A page of its own over the same files: a new store and no key fetched yet.
async function newPage() {
  vi.resetModules()
  const { useFavoritesStore } = await import('./store')
  ;({ snack } = await import('@/shell/snack'))
  file = await import('./profileFile')
  setActivePinia(createPinia())
  store = useFavoritesStore()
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

  describe('a write after a failed read never replaces what the file holds', () => {
    const earlier = [profile('a', { id: '1' }), profile('b', { id: '2' })]
    const causes = [
      ['the credential store is locked', (text) => {
        shell.invoke.mockRejectedValue('Cannot create an item in a locked collection')
        return text
      }],
      ['a tampered ciphertext', (text) => text.replace(/"ciphertext":"./, (m) => m.slice(0, -1) + (m.at(-1) === '0' ? '1' : '0'))],
      ['a damaged file', (text) => text.slice(0, -10)],
      ['an envelope followed by a line end', (text) => text + '\n'],
      ['JSON that is no list', () => '{"a":1}'],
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
    const table = causes.flatMap(([cause, spoil]) => actions.map(([action, act]) => [cause, action, spoil, act]))

    it.each(table)('%s, then %s: the file stays as it was', async (_cause, _action, spoil, act) => {
      await file.writeFavoritesFile(earlier)
      const text = spoil(shell.files.get(PATH))
      shell.files.set(PATH, text)
      await newPage()
      await store.loadFavorites()
      expect(snack.value.color).toBe('red')
      shell.fs.writeTextFile.mockClear()

      const inMemory = await act()
      expect(shell.files.get(PATH)).toBe(text)
      expect(shell.fs.writeTextFile).not.toHaveBeenCalled()
      expect(snack.value).toMatchObject({ color: 'red', enabled: true })
      expect(snack.value.text).toMatch(/^The profile file could not be read and was left as it was: ./)
      expect(names(store.favorites)).toEqual(inMemory)
    })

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

  it('names profiles by name, then label, then title', () => {
    expect(store.getFavoriteName({ name: '', label: 'l' })).toBe('')
    expect(store.getFavoriteName({ name: null, label: 'l', title: 't' })).toBe('l')
    expect(store.getFavoriteName({ title: 't' })).toBe('t')
  })
})
