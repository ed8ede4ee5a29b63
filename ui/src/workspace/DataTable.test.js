import { describe, expect, it } from 'vitest'
import { mountWithKit } from '../../test/kit'
import DataTable from './DataTable.vue'

describe('DataTable', () => {
  const fields = ['s', 'markup', 'nil', 'missing', 'n', 'flag', 'list', 'obj', 'constructor']
  const row = JSON.parse(
    '{"obj": {"a": {"b": null}}, "s": "ab", "markup": "<b>x</b>", "nil": null, "n": 2.5, "flag": false, "list": [1, "a"]}',
  )

  it('shows every cell under its field, in field order, as plain text', () => {
    const wrapper = mountWithKit(DataTable, { props: { fields, rows: [row, { s: 'second' }] } })
    expect(wrapper.findAll('th').map((th) => th.text())).toEqual(fields)
    const body = wrapper.findAll('tbody tr')
    expect(body).toHaveLength(2)
    const cells = body[0].findAll('td').map((td) => td.element.textContent)
    expect(cells).toEqual([
      'ab',
      '<b>x</b>',
      '',
      '',
      '2.5',
      'false',
      '[\n  1,\n  "a"\n]',
      '{\n  "a": {\n    "b": null\n  }\n}',
      '',
    ])
    expect(wrapper.find('tbody b').exists()).toBe(false)
    expect(body[1].findAll('td').map((td) => td.element.textContent)).toEqual(['second', ...Array(8).fill('')])
    wrapper.unmount()
  })

  it('selects a whole cell on double click', async () => {
    const wrapper = mountWithKit(DataTable, { props: { fields: ['s'], rows: [{ s: 'two words' }] } })
    await wrapper.find('td').trigger('dblclick')
    expect(window.getSelection().toString()).toBe('two words')
    wrapper.unmount()
  })
})
