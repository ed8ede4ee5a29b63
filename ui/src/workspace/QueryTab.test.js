import { describe, expect, it, vi } from 'vitest'
import { mountWithKit, settle } from '../../test/kit'
import QueryEditor from './QueryEditor.vue'
import QueryTab from './QueryTab.vue'

function deferred() {
  let resolve, reject
  const promise = new Promise((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}

function mountTab() {
  const replies = []
  const connector = {
    color: '#123456',
    query: vi.fn(() => {
      const d = deferred()
      replies.push(d)
      return d.promise
    }),
  }
  const wrapper = mountWithKit(QueryTab, { props: { connector }, global: { stubs: { QueryEditor: true } } })
  const editor = wrapper.findComponent(QueryEditor)
  const button = () => wrapper.find('.run-query')
  return { wrapper, connector, replies, editor, button }
}

const result = (numRows, rows = []) => ({ numRows, elapsedMs: 12, fields: ['a'], rows })

describe('QueryTab', () => {
  it('sends its initial text until the editor reports a statement', async () => {
    const { wrapper, connector, replies, editor } = mountTab()
    editor.vm.$emit('runSelected', '')
    expect(connector.query).toHaveBeenLastCalledWith('-- Run a query!')
    replies[0].resolve(result(1, [{ a: 1 }]))
    await settle()
    editor.vm.$emit('update:modelValue', 'SELECT 2;')
    await wrapper.find('.run-query').trigger('click')
    expect(connector.query).toHaveBeenLastCalledWith('SELECT 2;')
    wrapper.unmount()
  })

  it('runs nothing while a query is under way or the statement is empty', async () => {
    const { wrapper, connector, replies, editor, button } = mountTab()
    await button().trigger('click')
    await settle()
    expect(button().attributes('disabled')).toBeDefined()
    expect(wrapper.text()).toContain('Executing Query...')
    editor.vm.$emit('runSelected', '-- Run a query!')
    expect(connector.query).toHaveBeenCalledTimes(1)

    replies[0].resolve(result(1, [{ a: 1 }]))
    await settle()
    editor.vm.$emit('update:modelValue', '')
    await settle()
    expect(button().attributes('disabled')).toBeDefined()
    editor.vm.$emit('runSelected', '')
    expect(connector.query).toHaveBeenCalledTimes(1)
    wrapper.unmount()
  })

  it('shows rows, no-result notices and errors, keeping the last numbers', async () => {
    const { wrapper, replies, editor } = mountTab()
    const run = async (outcome) => {
      editor.vm.$emit('runSelected')
      outcome(replies.at(-1))
      await settle()
    }
    const chips = () => wrapper.findAll('.tab--stats .v-chip').map((c) => c.text())

    expect(chips()).toEqual([])
    await run((r) => r.resolve(result(1, [{ a: 'x' }])))
    expect(wrapper.find('td').text()).toBe('x')
    expect(chips()).toEqual(['Rows: 1', 'Query Time: 12.00ms'])

    await run((r) => r.reject({ error: 'no such table: t' }))
    expect(wrapper.find('.v-alert').text()).toContain('no such table: t')
    expect(wrapper.find('table').exists()).toBe(false)
    expect(chips()).toEqual(['Rows: 1', 'Query Time: 12.00ms'])

    await run((r) => r.reject('invalid args `query` for command `adapter_query`'))
    expect(wrapper.find('.v-alert').text()).toContain('invalid args `query`')

    await run((r) => r.resolve(result(0)))
    expect(wrapper.find('.v-alert').text()).toBe('No Results')
    expect(chips()).toEqual(['Rows: 0', 'Query Time: 12.00ms'])
    wrapper.unmount()
  })
})
