import { afterEach, describe, expect, it, vi } from 'vitest'
import { SqliteConnector } from '@/connectors'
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

  it('keeps every row of a big result, in order, under one header', async () => {
    const many = Array.from({ length: 450 }, (_, i) => ({ b: `b${i}`, a: i, c: i % 2 ? null : '<i>c</i>' }))
    const wrapper = mountWithKit(DataTable, { props: { fields: ['a', 'b', 'c'], rows: many } })
    const text = (tr) => Array.from(tr.children, (td) => td.textContent)
    const check = (fields, rows) => {
      const heads = wrapper.findAll('th')
      expect(heads.map((th) => th.text())).toEqual(fields)
      expect(heads.every((th) => th.attributes('width') === '150')).toBe(true)
      const body = wrapper.findAll('tbody tr').map((tr) => tr.element)
      expect(body.map(text)).toEqual(rows.map((row) => fields.map((f) => (row[f] == null ? '' : String(row[f])))))
      expect(wrapper.findAll('td').every((td) => td.classes('data-table-cell'))).toBe(true)
      // Every table of the stack has a column for each field, so the columns line up under the header.
      for (const table of wrapper.findAll('table')) expect(table.findAll('col')).toHaveLength(fields.length)
    }
    check(['a', 'b', 'c'], many)
    expect(wrapper.find('tbody i').exists()).toBe(false)

    // A new result replaces the old one whole.
    await wrapper.setProps({ fields: ['c', 'a'], rows: many.slice(0, 3) })
    check(['c', 'a'], many.slice(0, 3))
    await wrapper.setProps({ fields: ['a'], rows: [] })
    check(['a'], [])
    wrapper.unmount()
  })

  it('selects a whole cell on double click', async () => {
    const wrapper = mountWithKit(DataTable, { props: { fields: ['s'], rows: [{ s: 'two words' }] } })
    await wrapper.find('td').trigger('dblclick')
    expect(window.getSelection().toString()).toBe('two words')
    wrapper.unmount()
  })
})

describe('a value from the back end to its cell', () => {
  afterEach(() => vi.unstubAllGlobals())

  // Each value as the back end writes it into an adapter_query reply, and the cell's text.
  it.each([
    ['9007199254740993', '9007199254740993'],
    ['-9223372036854775808', '-9223372036854775808'],
    ['18446744073709551615', '18446744073709551615'],
    ['9007199254740991', '9007199254740991'],
    ['-42', '-42'],
    ['2.5', '2.5'],
    ['1e+300', '1e+300'],
    ['"12345678901234567890"', '12345678901234567890'],
    ['"a:9007199254740993,b"', 'a:9007199254740993,b'],
    ['null', ''],
  ])('%s shows as %j', async (written, shown) => {
    const reply = `{"elapsed_ms":"0","num_rows":"1","fields":["v"],"rows":[{"v":${written}}]}`
    vi.stubGlobal('fetch', async () => new Response(reply, { status: 200 }))
    const connector = new SqliteConnector({ name: 'm', driverName: 'SQLite', driverOpts: { filepath: ':memory:' } })
    const result = await connector.query('SELECT v')
    const wrapper = mountWithKit(DataTable, { props: { fields: result.fields, rows: result.rows } })
    expect(wrapper.find('td').element.textContent).toBe(shown)
    wrapper.unmount()
  })
})
