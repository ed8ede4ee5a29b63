import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { SqliteConnector } from '@/connectors'
import { mountWithKit, settle } from '../../test/kit'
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

// A layout for happy-dom, which has none: the table in a scrolling area VIEW px high, each row ROW px high, a column
// 8 px wider than its longest text at 7 px a character (`boldScale` times that for the header's bold font).
const ROW = 20
const VIEW = 400
const layout = { boldScale: 1 }

function fakeLayout() {
  layout.boldScale = 1
  const rect = (top, height, width = 0) => ({ top, bottom: top + height, height, left: 0, right: width, width })
  const scroller = (element) => element.closest('.scroller')
  const heightOf = (part) => {
    if (part.style.display === 'none') return 0
    if (part.classList.contains('data-table-spacer')) return parseFloat(part.querySelector('td').style.height)
    return part.children.length * ROW
  }
  const columnWidth = (probe, index) => {
    const head = probe.querySelectorAll('th')[index]
    const texts = [...probe.querySelectorAll('tbody tr')].map((tr) => tr.children[index].textContent)
    return 8 + 7 * Math.max(head.textContent.length * layout.boldScale, ...texts.map((t) => t.length))
  }
  const tableWidth = (probe) =>
    [...probe.querySelectorAll('th')].reduce((sum, _, index) => sum + columnWidth(probe, index), 0)
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function () {
    return this.classList.contains('scroller') ? VIEW : 0
  })
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function () {
    if (this.classList.contains('scroller')) return rect(0, VIEW)
    const probe = this.closest('.data-table-probe')
    if (probe) {
      if (this === probe) return rect(0, 0, tableWidth(probe))
      if (this.tagName === 'TH') return rect(0, ROW, columnWidth(probe, [...this.parentElement.children].indexOf(this)))
      return rect(0, ROW)
    }
    if (this.tagName === 'TBODY') {
      let top = ROW - scroller(this).scrollTop
      for (let part = this.previousElementSibling; part?.tagName === 'TBODY'; part = part.previousElementSibling) {
        top += heightOf(part)
      }
      return rect(top, heightOf(this))
    }
    return rect(0, 0)
  })
}

// The table in a scrolling area, and its bodies of rows: which are in the rendering, and each one's spacer height.
function mountInScroller(props) {
  const inScroller = {
    components: { DataTable },
    template: '<div class="scroller" style="overflow-y: auto"><DataTable v-bind="$attrs" /></div>',
  }
  const wrapper = mountWithKit(inScroller, { props })
  const table = () => wrapper.find('table').element
  const bodies = () => [...table().querySelectorAll('tbody:not(.data-table-spacer)')]
  const rendered = () => bodies().flatMap((body, i) => (body.style.display === 'none' ? [] : [i]))
  const spacers = () =>
    bodies().map((body) => {
      const spacer = body.previousElementSibling
      return spacer?.classList.contains('data-table-spacer') && spacer.style.display !== 'none'
        ? spacer.querySelector('td').style.height
        : null
    })
  const scrollTo = (top) => {
    const view = wrapper.element
    view.scrollTop = top
    view.dispatchEvent(new Event('scroll'))
  }
  return { wrapper, table, bodies, rendered, spacers, scrollTo }
}

const numbered = (count, from = 0) =>
  Array.from({ length: count }, (_, i) => ({ n: from + i, s: `row ${from + i}` }))

describe('DataTable with a big result', () => {
  const fields = ['n', 's']
  beforeEach(fakeLayout)
  afterEach(() => vi.restoreAllMocks())

  it('keeps far bodies out of the rendering at their rows\u2019 height, and shows those a scroll comes near at once', () => {
    // Ten bodies of 200 rows, 4000 px each, under a 20 px header; a screen either side of the area is near.
    const { wrapper, table, bodies, rendered, spacers, scrollTo } = mountInScroller({ fields, rows: numbered(2000) })
    expect(bodies()).toHaveLength(10)
    expect(rendered()).toEqual([0])
    expect(spacers()).toEqual([null, ...Array(9).fill('4000px')])
    expect(table().querySelectorAll('tr')).toHaveLength(2001 + 9)

    scrollTo(20_000)
    // No observer's callback to wait for: the bodies are in the rendering before the next frame.
    expect(rendered()).toEqual([0, 4, 5])
    expect(spacers()[5]).toBeNull()
    scrollTo(39_700)
    expect(rendered()).toEqual([0, 4, 5, 9])
    wrapper.unmount()
  })

  it('is one table for assistive tools: a header row over every row, with the count and each row\u2019s place', () => {
    const { wrapper, table } = mountInScroller({ fields, rows: numbered(450) })
    const t = table()
    expect(wrapper.findAll('table')).toHaveLength(1)
    expect(t.getAttribute('aria-rowcount')).toBe('451')
    const head = t.querySelector('thead > tr')
    expect([...head.children].map((th) => th.tagName + ' ' + th.textContent)).toEqual(['TH n', 'TH s'])
    const rows = [...t.querySelectorAll('tbody:not(.data-table-spacer) > tr')]
    expect(rows.map((tr) => tr.getAttribute('aria-rowindex'))).toEqual(rows.map((_, i) => String(i + 2)))
    expect(head.getAttribute('aria-rowindex')).toBe('1')
    const spacers = [...t.querySelectorAll('.data-table-spacer')]
    expect(spacers.map((spacer) => spacer.getAttribute('aria-hidden'))).toEqual(['true', 'true'])
    wrapper.unmount()
  })

  it('shows the bodies a selection reaches, but not while the table is hidden, and lets all go when hidden', async () => {
    const mounted = mountInScroller({ fields, rows: numbered(2000), shown: false })
    const { wrapper, table, rendered, spacers, scrollTo } = mounted
    const selectRows = (from, to) => {
      const range = document.createRange()
      const rows = table().querySelectorAll('tbody:not(.data-table-spacer) > tr')
      range.setStartBefore(rows[from])
      range.setEndAfter(rows[to])
      getSelection().removeAllRanges()
      getSelection().addRange(range)
      document.dispatchEvent(new Event('selectionchange'))
    }
    expect(rendered()).toEqual([])
    selectRows(0, 1300)
    scrollTo(20_000)
    expect(rendered()).toEqual([])

    await wrapper.setProps({ shown: true })
    expect(rendered()).toEqual([0, 1, 2, 3, 4, 5, 6])
    selectRows(1900, 1999)
    expect(rendered()).toEqual([0, 1, 2, 3, 4, 5, 6, 9])
    getSelection().removeAllRanges()

    // Hidden again, it keeps only spacers: a select-all of the page reaches none of its rows, and the way back
    // restyles no more than the rows near the view.
    await wrapper.setProps({ shown: false })
    expect(rendered()).toEqual([])
    expect(spacers()).toEqual(Array(10).fill('4000px'))
    await wrapper.setProps({ shown: true })
    expect(rendered()).toEqual([4, 5])
    wrapper.unmount()
  })

  it('measures the header again once its font has loaded', async () => {
    let arrived
    const loaded = new Promise((resolve) => (arrived = resolve))
    const fonts = { check: () => false, load: () => loaded }
    Object.defineProperty(document, 'fonts', { value: fonts, configurable: true })
    try {
      const { wrapper, table } = mountInScroller({ fields: ['a_long_name'], rows: numbered(3) })
      const width = () => table().querySelector('col').style.width
      expect(width()).toBe(`${8 + 7 * 11}px`)
      layout.boldScale = 2
      arrived([])
      await settle()
      expect(width()).toBe(`${8 + 7 * 22}px`)
      wrapper.unmount()
    } finally {
      delete document.fonts
    }
  })

  it('lets go of its observers and listeners when replaced and unmounted', async () => {
    const observers = []
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor() {
          this.targets = new Set()
          observers.push(this)
        }
        observe(target) {
          this.targets.add(target)
        }
        unobserve(target) {
          this.targets.delete(target)
        }
        disconnect() {
          this.targets.clear()
        }
      },
    )
    const { wrapper, rendered, spacers, scrollTo } = mountInScroller({ fields, rows: numbered(2000) })
    expect([...observers[0].targets].map((t) => t.className)).toEqual(['data-table-area', 'scroller'])

    // A new result replaces the old one whole: its far bodies wait afresh, and a scroll reaches only them.
    await wrapper.setProps({ rows: numbered(1000, 5000) })
    // It watches the same two boxes with the one observer, not one more per result.
    expect(observers).toHaveLength(1)
    expect([...observers[0].targets].map((t) => t.className)).toEqual(['data-table-area', 'scroller'])
    expect(rendered()).toEqual([0])
    expect(spacers()).toEqual([null, '4000px', '4000px', '4000px', '4000px'])
    scrollTo(8000)
    expect(rendered()).toEqual([0, 1, 2])
    expect(wrapper.findAll('td')[0].text()).toBe('5000')

    const removed = vi.spyOn(document, 'removeEventListener')
    const view = wrapper.element
    const viewRemoved = vi.spyOn(view, 'removeEventListener')
    wrapper.unmount()
    expect(observers[0].targets.size).toBe(0)
    expect(removed.mock.calls.map(([type]) => type)).toContain('selectionchange')
    expect(viewRemoved.mock.calls.map(([type]) => type)).toContain('scroll')
    vi.unstubAllGlobals()
  })
})
