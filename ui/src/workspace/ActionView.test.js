import { afterEach, describe, expect, it, vi } from 'vitest'
import { shortcuts } from '@/shell/shortcuts'
import { resetSnack, snack } from '@/shell/snack'
import { inApp, mountWithKit, settle } from '../../test/kit'
import ActionView from './ActionView.vue'
import QueryTab from './QueryTab.vue'
import SchemaSidebar from './SchemaSidebar.vue'

function fakeConnector(overrides = {}) {
  return {
    color: '#ff0000',
    getDatabase: vi.fn(() => 'shop'),
    setDatabase: vi.fn(),
    loadDatabases: vi.fn(async () => ['main', 'shop']),
    loadTables: vi.fn(async () => ['orders']),
    disconnect: vi.fn(async () => true),
    reconnect: vi.fn(async () => undefined),
    ...overrides,
  }
}

let wrapper
function mountView(connector) {
  wrapper = mountWithKit(inApp(ActionView), { props: { connector }, global: { stubs: { QueryTab: true } } })
  return wrapper
}
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  resetSnack()
})

const titles = () => wrapper.findAll('.view--tab').map((b) => b.text())

describe('ActionView', () => {
  it('starts with one tab and the sidebar lists, and colours the page', async () => {
    const connector = fakeConnector()
    mountView(connector)
    await settle()
    expect(titles()).toEqual(['Query 1'])
    expect(wrapper.findAllComponents(QueryTab)).toHaveLength(1)
    expect(document.documentElement.style.getPropertyValue('--connection-color')).toBe('#ff000060')
    const sidebar = wrapper.findComponent(SchemaSidebar)
    expect(sidebar.props()).toMatchObject({ selectedDatabase: 'shop', databases: ['main', 'shop'], tables: ['orders'] })

    connector.loadTables.mockResolvedValueOnce(['items'])
    sidebar.vm.$emit('selectDatabase', 'main')
    await settle()
    expect(connector.setDatabase).toHaveBeenCalledWith('main')
    expect(sidebar.props()).toMatchObject({ selectedDatabase: 'main', tables: ['items'] })
  })

  it('opens, closes and switches tabs with its keys while it lives', async () => {
    mountView(fakeConnector())
    shortcuts.newTab.handler()
    shortcuts.newTab.handler()
    await settle()
    expect(titles()).toEqual(['Query 1', 'Query 2', 'Query 3'])
    shortcuts.nextTab.handler()
    shortcuts.closeTab.handler()
    await settle()
    expect(titles()).toEqual(['Query 2', 'Query 3'])
    const shown = wrapper.findAllComponents(QueryTab).filter((t) => t.isVisible())
    expect(shown).toHaveLength(1)

    await wrapper.findAll('.view--tab-close')[0].trigger('click')
    expect(titles()).toEqual(['Query 3'])
    wrapper.unmount()
    wrapper = null
    for (const name of ['newTab', 'closeTab', 'nextTab', 'prevTab', 'selectDatabase', 'filterTables']) {
      expect(shortcuts[name].handler).toBeNull()
    }
  })

  it('keeps a hidden tab laid out, and keys out of it', async () => {
    mountView(fakeConnector())
    const first = wrapper.findComponent(QueryTab).element
    const field = document.createElement('input')
    first.appendChild(field)
    field.focus()
    shortcuts.newTab.handler()
    await settle()
    const [hidden, shown] = wrapper.findAllComponents(QueryTab)
    expect(hidden.element).toBe(first)
    expect(first.contains(field)).toBe(true)
    expect(getComputedStyle(first).display).not.toBe('none')
    expect(hidden.isVisible()).toBe(false)
    expect(shown.isVisible()).toBe(true)
    expect(first.getAttribute('aria-hidden')).toBe('true')
    // Its contents are skipped: out of the focus order, a select-all and the accessibility tree, layout kept.
    expect(first.style.contentVisibility).toBe('hidden')
    expect(shown.element.style.contentVisibility).toBe('')
    expect([hidden.props('shown'), shown.props('shown')]).toEqual([false, true])
    expect(document.activeElement).not.toBe(field)
    field.focus()
    expect(document.activeElement).not.toBe(field)
  })

  it('disables the new-tab button at twenty tabs', async () => {
    mountView(fakeConnector())
    for (let i = 0; i < 25; i++) shortcuts.newTab.handler()
    await settle()
    expect(titles()).toHaveLength(20)
    expect(wrapper.find('.view--tab-new').attributes('disabled')).toBeDefined()
  })

  it.each([
    ['succeeds', async () => true, 'green', 'Successfully disconnected.'],
    [
      'fails',
      async () => Promise.reject({ error: 'Unable to remove_adapter. No connection bound to the window!' }),
      'red',
      'Unable to remove_adapter. No connection bound to the window!',
    ],
  ])('leaves when the disconnect %s', async (_, disconnect, color, text) => {
    mountView(fakeConnector({ disconnect }))
    await wrapper.find('.nav-disconnect').trigger('click')
    await settle()
    expect(snack.value).toMatchObject({ enabled: true, color, text })
    expect(wrapper.findComponent(ActionView).emitted('disconnect')).toHaveLength(1)
  })

  it('stays after a reconnect and leaves when it fails', async () => {
    const connector = fakeConnector()
    mountView(connector)
    await wrapper.find('.nav-reconnect').trigger('click')
    await settle()
    expect(connector.reconnect).toHaveBeenCalledTimes(1)
    expect(wrapper.findComponent(ActionView).emitted('disconnect')).toBeUndefined()

    connector.reconnect.mockRejectedValueOnce('Unable to connect: unknown driver!')
    await wrapper.find('.nav-reconnect').trigger('click')
    await settle()
    expect(snack.value).toMatchObject({ color: 'red', text: 'Unable to connect: unknown driver!' })
    expect(wrapper.findComponent(ActionView).emitted('disconnect')).toHaveLength(1)
  })

  it('reports a failed list and stays usable', async () => {
    mountView(fakeConnector({ loadDatabases: async () => Promise.reject({ error: 'Access denied' }) }))
    await settle()
    expect(snack.value).toMatchObject({ color: 'red', text: 'Access denied' })
    expect(wrapper.findComponent(SchemaSidebar).props('tables')).toEqual(['orders'])
  })
})
