import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { createFakeShell } from '../../test/fakeShell'
import { inApp, mountWithKit, settle } from '../../test/kit'

let shell
vi.mock('@/bridge', () => ({
  invoke: (...args) => shell.invoke(...args),
  openFileDialog: (...args) => shell.openFileDialog(...args),
  fs: new Proxy({}, { get: (_, name) => (...args) => shell.fs[name](...args) }),
}))

import ConnectView from './ConnectView.vue'
import { useFavoritesStore } from '@/favorites/store'
import { showSuccess, snack } from '@/shell/snack'
import { writeFavoritesFile } from '@/favorites/profileFile'

function profile(id, name, over = {}) {
  return {
    id,
    name,
    color: '#2196F3',
    canSsh: true,
    useSsh: false,
    sshOpts: { user: '', host: '', port: 22, password: '', keyfile: null },
    driverName: 'SQLite',
    driverOpts: { filepath: ':memory:' },
    ...over,
  }
}

// Lets a test decide when a back-end command answers.
function deferred() {
  let resolve, reject
  const promise = new Promise((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

let wrapper, store
async function mountScreen(saved = []) {
  if (saved.length) await writeFavoritesFile(saved)
  wrapper = mountWithKit(inApp(ConnectView))
  store = useFavoritesStore()
  // Reading the file goes through real Web Crypto, which answers on its own time.
  await vi.waitFor(() => expect(store.favorites).toHaveLength(saved.length))
  await settle()
  return wrapper
}

const button = (cls) => wrapper.find(`.${cls}`)
const commands = () => shell.invoke.mock.calls.map(([command]) => command).filter((c) => c !== 'fetch_key')

beforeEach(() => {
  shell = createFakeShell()
  shell.openFileDialog = vi.fn(async () => null)
})

afterEach(() => {
  wrapper?.unmount()
  vi.restoreAllMocks()
})

describe('connection screen', () => {
  it('lists the saved profiles and fills the form from a click', async () => {
    await mountScreen([profile('1', 'alpha'), profile('2', 'beta', { color: null })])
    const items = wrapper.findAll('.favorites-list--item')
    expect(items.map((i) => i.text())).toEqual(['alpha', 'beta'])
    expect(items[0].find('.mdi-circle').attributes('style')).toMatch(/color: #2196F3/i)
    expect(items[1].find('.mdi-circle').attributes('style')).toMatch(/color: #808080/)
    expect(wrapper.find('.favorites-list--new').classes()).toContain('v-list-item--active')

    await items[1].trigger('click')
    expect(store.selection).toBe(store.favorites[1])
    expect(wrapper.find('input[type="text"]').element.value).toBe('beta')
    expect(button('connect-view--connect').attributes('style')).toMatch(/76, 175, 80|#4caf50/i)
  })

  it('a double click on the selected profile connects; slow clicks and "New Connection" do not', async () => {
    shell.invoke.mockImplementation(async (command) => (command === 'fetch_key' ? shell.key : true))
    await mountScreen([profile('1', 'alpha')])
    const item = wrapper.find('.favorites-list--item')
    // Only the clock is faked; it must not run backwards behind the page's listeners.
    vi.useFakeTimers({ toFake: ['Date'] })
    const start = Date.now() + 1000
    const clickAt = async (ms) => {
      vi.setSystemTime(start + ms)
      await item.trigger('click')
    }

    await clickAt(0)
    await clickAt(400)
    expect(commands()).toEqual([])

    await clickAt(550)
    vi.useRealTimers()
    await settle()
    expect(commands()).toEqual(['adapter_connect'])
    expect(shell.invoke.mock.calls.at(-1)[1].title).toBe('alpha')
    expect(wrapper.findComponent(ConnectView).emitted('connect')[0][0].name).toBe('alpha')

    const fresh = wrapper.find('.favorites-list--new')
    await fresh.trigger('click')
    await fresh.trigger('click')
    expect(commands()).toEqual(['adapter_connect'])
    expect(store.selection.id).toBeNull()
  })

  it('test hides the notification, shows busy state and reports success', async () => {
    const answer = deferred()
    shell.invoke.mockImplementation((command) => (command === 'adapter_test' ? answer.promise : shell.key))
    await mountScreen([profile('1', 'alpha')])
    await wrapper.find('.favorites-list--item').trigger('click')
    showSuccess('old news')

    await button('connect-view--test').trigger('click')
    expect(snack.value.enabled).toBe(false)
    expect(button('connect-view--test').attributes('disabled')).toBeDefined()
    expect(button('connect-view--connect').attributes('disabled')).toBeDefined()
    expect(button('connect-view--save').attributes('disabled')).toBeUndefined()
    expect(wrapper.find('.v-progress-circular').exists()).toBe(true)

    answer.resolve('The connection test was a success!')
    await settle()
    expect(snack.value).toEqual({ color: 'green', enabled: true, text: 'The connection test was a success!' })
    expect(wrapper.find('.v-progress-circular').exists()).toBe(false)
    expect(button('connect-view--test').attributes('disabled')).toBeUndefined()
  })

  it('stays busy until the last of a test and a connect answers', async () => {
    const tested = deferred()
    const connected = deferred()
    shell.invoke.mockImplementation((command) => {
      if (command === 'adapter_test') return tested.promise
      if (command === 'adapter_connect') return connected.promise
      return shell.key
    })
    await mountScreen([profile('1', 'alpha')])
    const item = wrapper.find('.favorites-list--item')
    // A double click on the profile while the test runs; only the clock is held still.
    vi.useFakeTimers({ toFake: ['Date'] })
    await item.trigger('click')
    await button('connect-view--test').trigger('click')
    await item.trigger('click')
    vi.useRealTimers()
    await settle()
    expect(commands()).toEqual(['adapter_test', 'adapter_connect'])

    const busy = () => ({
      spinner: wrapper.find('.v-progress-circular').exists(),
      test: button('connect-view--test').attributes('disabled') !== undefined,
      connect: button('connect-view--connect').attributes('disabled') !== undefined,
    })
    tested.resolve('The connection test was a success!')
    await settle()
    expect(busy()).toEqual({ spinner: true, test: true, connect: true })

    connected.reject({ error: 'Access denied' })
    await settle()
    expect(busy()).toEqual({ spinner: false, test: false, connect: false })
  })

  it.each([
    ['a back-end error shows its message', { error: 'unable to open database file' }, 'unable to open database file'],
    ['a refusal shows its text', 'invalid args `title` for command `adapter_connect`: x', 'invalid args `title` for command `adapter_connect`: x'],
  ])('%s in the alert; another profile clears it', async (_name, failure, shown) => {
    shell.invoke.mockImplementation(async (command) => {
      if (command === 'fetch_key') return shell.key
      throw failure
    })
    await mountScreen([profile('1', 'alpha'), profile('2', 'beta')])
    await wrapper.find('.favorites-list--item').trigger('click')
    showSuccess('keep me')

    await button('connect-view--connect').trigger('click')
    await settle()
    expect(wrapper.find('.connect-view--alert').text()).toBe(shown)
    expect(snack.value.text).toBe('keep me')
    expect(wrapper.findComponent(ConnectView).emitted('connect')).toBeUndefined()

    await wrapper.findAll('.favorites-list--item')[1].trigger('click')
    expect(wrapper.find('.connect-view--alert').exists()).toBe(false)
  })

  it('without a connection type nothing is sent and the alert says why', async () => {
    await mountScreen()
    expect(wrapper.find('.mysql-fieldset').exists()).toBe(false)
    expect(wrapper.find('.sqlite-fieldset').exists()).toBe(false)
    await button('connect-view--test').trigger('click')
    await settle()
    expect(wrapper.find('.connect-view--alert').text()).toMatch(/connection type/)
    expect(commands()).toEqual([])
  })

  it('saves the selection; a new profile with an empty name is listed', async () => {
    await mountScreen()
    await button('connect-view--save').trigger('click')
    await vi.waitFor(() => expect(snack.value.text).toBe('Saved'))
    await settle()
    expect(store.favorites).toHaveLength(1)
    expect(wrapper.findAll('.favorites-list--item')).toHaveLength(1)
    expect(snack.value.text).toBe('Saved')
    expect(shell.files.get('data/favorites.json')).toMatch(/^\{"iv":/)
  })

  it('a file with an entry that is no profile shows an empty list, and Save keeps the file beside the new one', async () => {
    const text = '[null,{"id":"1","name":"alpha"}]'
    shell.files.set('data/favorites.json', text)
    wrapper = mountWithKit(inApp(ConnectView))
    store = useFavoritesStore()
    await vi.waitFor(() => expect(snack.value.color).toBe('red'))
    await settle()
    expect(wrapper.findAll('.favorites-list--item')).toHaveLength(0)

    await button('connect-view--save').trigger('click')
    await vi.waitFor(() => expect(snack.value.color).toBe('green'))
    await settle()
    const kept = [...shell.files.keys()].filter((path) => path !== 'data/favorites.json')
    expect(kept.map((path) => shell.files.get(path))).toEqual([text])
    expect(snack.value.text).toBe(`Saved. The unreadable profile file was kept as ${kept[0]}`)
    expect(wrapper.findAll('.favorites-list--item')).toHaveLength(1)
  })

  it('duplicates and deletes from the entry menu', async () => {
    await mountScreen([profile('1', 'alpha')])
    await wrapper.find('.favorites-list--menu').trigger('click')
    await settle()
    const entry = (title) =>
      [...document.querySelectorAll('.v-overlay .v-list-item')].find((el) => el.textContent.trim() === title)
    entry('Duplicate').click()
    await vi.waitFor(() => expect(shell.fs.writeTextFile).toHaveBeenCalledTimes(2))
    await settle()
    expect(store.favorites.map((p) => p.name)).toEqual(['alpha', 'alpha - Copy'])
    expect(store.selection.id).toBeNull()
  })
})

describe('connection type fields', () => {
  it('MySQL defaults apply when the fields appear, not on a switch between MySQL profiles', async () => {
    await mountScreen([
      profile('1', 'm1', { driverName: 'MySQL', driverOpts: {} }),
      profile('2', 'm2', { driverName: 'MySQL', driverOpts: {} }),
    ])
    store.selection.driverName = 'MySQL'
    await nextTick()
    expect(store.selection.driverOpts).toEqual({ host: 'localhost', port: '3306' })

    const items = wrapper.findAll('.favorites-list--item')
    await items[0].trigger('click')
    expect(store.favorites[0].driverOpts).toEqual({})
    expect(wrapper.find('.mysql-fieldset').exists()).toBe(true)
  })

  it('switching into MySQL fills an empty host of a saved profile', async () => {
    await mountScreen([profile('1', 's'), profile('2', 'm', { driverName: 'MySQL', driverOpts: { host: '' } })])
    const items = wrapper.findAll('.favorites-list--item')
    await items[0].trigger('click')
    await items[1].trigger('click')
    expect(store.favorites[1].driverOpts).toEqual({ host: 'localhost', port: '3306' })
  })

  it('SQLite file choice: memory, a path, a cancel and a failure', async () => {
    await mountScreen([profile('1', 's', { driverOpts: {} })])
    await wrapper.find('.favorites-list--item').trigger('click')
    const [memory, file] = wrapper.findAll('.sqlite-fieldset .v-btn')
    expect(memory.text()).toBe('Use Memory')
    expect(file.text()).toBe('Select File')

    await memory.trigger('click')
    expect(store.selection.driverOpts.filepath).toBe(':memory:')
    expect(memory.classes()).toContain('text-white')
    expect(file.classes()).toContain('text-grey')

    const chosen = deferred()
    shell.openFileDialog.mockReturnValueOnce(chosen.promise)
    await file.trigger('click')
    expect(file.attributes('disabled')).toBeDefined()
    chosen.resolve('/tmp/shop.db')
    await settle()
    expect(store.selection.driverOpts.filepath).toBe('/tmp/shop.db')
    expect(wrapper.find('.sqlite-fieldset--path').text()).toBe('/tmp/shop.db')
    expect(file.classes()).toContain('text-white')

    await file.trigger('click')
    await settle()
    expect(store.selection.driverOpts.filepath).toBeNull()
    expect(memory.classes()).toContain('text-grey')
    expect(file.classes()).toContain('text-grey')

    shell.openFileDialog.mockRejectedValueOnce('dialog failed')
    await memory.trigger('click')
    await file.trigger('click')
    await settle()
    expect(store.selection.driverOpts.filepath).toBe(':memory:')
    expect(snack.value).toMatchObject({ color: 'red', text: 'dialog failed' })
    expect(file.attributes('disabled')).toBeUndefined()
  })

  it('the SSH section edits the tunnel settings and its key file', async () => {
    await mountScreen([profile('1', 's')])
    await wrapper.find('.favorites-list--item').trigger('click')
    expect(wrapper.find('.connect-view--key').exists()).toBe(false)
    store.selection.useSsh = true
    await nextTick()

    shell.openFileDialog.mockResolvedValueOnce('/root/.ssh/id_ed25519')
    await button('connect-view--key').trigger('click')
    await settle()
    expect(store.selection.sshOpts.keyfile).toBe('/root/.ssh/id_ed25519')
    expect(wrapper.find('.connect-view--keyfile').text()).toBe('/root/.ssh/id_ed25519')

    await button('connect-view--key').trigger('click')
    await settle()
    expect(store.selection.sshOpts.keyfile).toBeNull()
    expect(wrapper.find('.connect-view--clear-key').exists()).toBe(false)

    store.selection.sshOpts.keyfile = '/k'
    await nextTick()
    await button('connect-view--clear-key').trigger('click')
    expect(store.selection.sshOpts.keyfile).toBeNull()

    shell.invoke.mockImplementation(async (command) => (command === 'fetch_key' ? shell.key : 'ok'))
    await button('connect-view--test').trigger('click')
    await settle()
    expect(shell.invoke.mock.calls.at(-1)[1].sshOpts).toEqual({ host: '', port: 22, user: '', password: '' })
  })
})
