import { describe, expect, it } from 'vitest'
import { errorText } from '@/shell/errorText'
import { tableFilter } from './tableFilter.js'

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
