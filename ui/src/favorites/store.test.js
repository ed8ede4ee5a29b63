import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { createFakeShell } from '../../test/fakeShell'

let shell
vi.mock('@/bridge', () => ({
  invoke: (...args) => shell.invoke(...args),
  fs: new Proxy({}, { get: (_, name) => (...args) => shell.fs[name](...args) }),
}))

let store, snack, file
beforeEach(async () => {
  shell = createFakeShell()
  vi.resetModules()
  const { useFavoritesStore } = await import('./store')
  ;({ snack } = await import('@/shell/snack'))
  file = await import('./profileFile')
  setActivePinia(createPinia())
  store = useFavoritesStore()
})

// What a fresh read of the file gives.
function saved() {
  return file.readFavoritesFile()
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
    store.favorites = [profile('a', { id: '1' }), profile('b', { id: '2' })]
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
    store.favorites = [profile('a', { id: '1' }), { id: '2', label: 'old', driverOpts: { host: 'h' } }, profile('c', { id: '3' })]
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
    store.favorites = [profile('a', { id: '1' }), profile('b', { id: '2' }), profile('c', { id: '3' })]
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

  it('names profiles by name, then label, then title', () => {
    expect(store.getFavoriteName({ name: '', label: 'l' })).toBe('')
    expect(store.getFavoriteName({ name: null, label: 'l', title: 't' })).toBe('l')
    expect(store.getFavoriteName({ title: 't' })).toBe('t')
  })
})
