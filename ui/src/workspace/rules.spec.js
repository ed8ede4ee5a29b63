import { describe, expect, it } from 'vitest'
import { cellText, fieldValue } from './cellText.js'
import { errorText } from './errorText.js'
import { tableFilter } from './tableFilter.js'

describe('cell text', () => {
  it.each([
    ['abc', 'abc'],
    ['', ''],
    ['<b>x</b>', '<b>x</b>'],
    [null, ''],
    [undefined, ''],
    [0, '0'],
    [2.5, '2.5'],
    [false, 'false'],
    [[1, 'a'], '[\n  1,\n  "a"\n]'],
    [{ a: { b: null } }, '{\n  "a": {\n    "b": null\n  }\n}'],
  ])('%j shows as %j', (value, text) => {
    expect(cellText(value)).toBe(text)
  })

  it('treats a column the row lacks as empty, whatever its name', () => {
    const row = JSON.parse('{"a": 1, "__proto__": 7}')
    expect(fieldValue(row, 'a')).toBe(1)
    expect(fieldValue(row, '__proto__')).toBe(7)
    expect(fieldValue(row, 'constructor')).toBeUndefined()
    expect(fieldValue(row, 'toString')).toBeUndefined()
  })
})

describe('error text', () => {
  it.each([
    [{ error: 'Unknown database' }, 'Unknown database'],
    [{ error: null }, '[object Object]'],
    ['invalid args `query` for command', 'invalid args `query` for command'],
    [{ error: 42 }, '42'],
    [null, 'null'],
  ])('%j reads %j', (reason, text) => {
    expect(errorText(reason)).toBe(text)
  })
})

describe('table filter', () => {
  const names = ['orders', 'Orders', 'accounts', 'Audit', 'ledger_a', 'x(y']
  const shown = (text) => names.filter(tableFilter(text))

  it.each([
    ['', names],
    [null, names],
    ['ord', ['orders', 'Orders']],
    ['^a', ['accounts', 'Audit']],
    ['a$', ['ledger_a']],
    ['s$|^l', ['orders', 'Orders', 'accounts', 'ledger_a']],
    ['x(', ['x(y']],
    ['[', []],
  ])('%j shows %j', (text, expected) => {
    expect(shown(text)).toEqual(expected)
  })

  it('gives the same answer on repeated calls', () => {
    const keep = tableFilter('ord')
    expect([keep('orders'), keep('orders'), keep('orders')]).toEqual([true, true, true])
  })
})
