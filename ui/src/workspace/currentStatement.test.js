import { describe, expect, it } from 'vitest'
import { rangeText, statementRange } from './currentStatement.js'

// "|" marks the cursor in each document.
function at(doc) {
  const lines = doc.split('\n')
  const row = lines.findIndex((l) => l.includes('|'))
  const column = lines[row].indexOf('|')
  lines[row] = lines[row].replace('|', '')
  return [lines, row, column]
}

function statementAt(lines, row, column) {
  const range = statementRange(lines, row, column)
  return range ? rangeText(lines, range) : ''
}

describe('statement around the cursor', () => {
  it.each([
    ['one character typed into an empty document', 'a|', 'a'],
    ['right after the only ";"', 'SELECT 1;|', ''],
    ['after the only ";" and some blanks', 'SELECT 1;   |', ''],
    ['end of the first of two lines', 'SELECT 1;|\nSELECT 2;', 'SELECT 2;'],
    ['inside the second line', 'SELECT 1;\nSEL|ECT 2;', 'SELECT 2;'],
    ['start of the second line', 'SELECT 1;\n|SELECT 2;', 'SELECT 2;'],
    ['right before a ";"', 'SELECT 1|;\nSELECT 2;', 'SELECT 1;'],
    ['second statement on one line', 'SELECT 1; SELECT |2;', ' SELECT 2;'],
    ['right after the first ";" of one line', 'SELECT 1;| SELECT 2;', ''],
    ['no ";" anywhere', 'SELECT\n  1 |+ 1\nFROM t', 'SELECT\n  1 + 1\nFROM t'],
    ['first line of a statement over lines', 'SELECT 0;\nSEL|ECT a,\n  b\nFROM t;\nSELECT 9;', 'SELECT a,\n  b\nFROM t;'],
    ['last line of a statement over lines', 'SELECT 0;\nSELECT a,\n  b\nFR|OM t;\nSELECT 9;', 'SELECT a,\n  b\nFROM t;'],
    ['statement over lines from the document start', 'SELECT a,\n|b FROM t;', 'SELECT a,\nb FROM t;'],
    ['";" inside quotes on the line above', "SELECT 'a;b'\nFROM |t", "b'\nFROM t"],
    ['";" inside quotes on the cursor line', "SELECT 'a;b|', 1;", "b', 1;"],
    ['after the last ";" with text following', 'SELECT 1; SELECT |2', ' SELECT 2'],
  ])('%s', (_, doc, expected) => {
    expect(statementAt(...at(doc))).toBe(expected)
  })

  it('gives no range when the start would lie after the end', () => {
    expect(statementRange(...at('SELECT 1;|'))).toBeNull()
    expect(statementRange(...at('SELECT 1;\nSELECT |2;'))).toEqual({
      start: { row: 1, column: 0 },
      end: { row: 1, column: 9 },
    })
  })
})
