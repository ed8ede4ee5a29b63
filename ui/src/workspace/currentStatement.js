// The statement the editor runs when nothing is selected: the text between the ";" before the cursor and the
// first ";" at or after it. ";" is a plain character here, whatever quotes or comments surround it.

/**
 * @param {string[]} lines the document's lines, without terminators
 * @param {number} row the cursor's row
 * @param {number} column the cursor's column
 * @returns {{start: {row: number, column: number}, end: {row: number, column: number}} | null}
 *   the range of the statement, its end just after its ";"; null when the start lies after the end, which
 *   happens when the cursor stands after a line's closing ";" and nothing follows up to the next ";"
 */
export function statementRange(lines, row, column) {
  const start = findStart(lines, row, column)
  const end = findEnd(lines, row, column)
  if (start.row > end.row || (start.row === end.row && start.column > end.column)) return null
  return { start, end }
}

function findStart(lines, row, column) {
  for (let h = row; h >= 0; h--) {
    const probe = h === row ? lines[h].slice(0, column) : lines[h]
    const last = probe.lastIndexOf(';')
    if (last < 0) continue
    // A line that ends with its ";" closes the statement before it: the next one begins on the following line.
    if (probe.trim().endsWith(';')) return { row: h + 1, column: 0 }
    return { row: h, column: last + 1 }
  }
  return { row: 0, column: 0 }
}

function findEnd(lines, row, column) {
  for (let h = row; h < lines.length; h++) {
    const at = lines[h].indexOf(';', h === row ? column : 0)
    if (at >= 0) return { row: h, column: at + 1 }
  }
  const last = lines.length - 1
  return { row: last, column: lines[last].length }
}

/** The text of a range of the document, its lines joined by `newline`. */
export function rangeText(lines, { start, end }, newline = '\n') {
  if (start.row === end.row) return lines[start.row].slice(start.column, end.column)
  const parts = [lines[start.row].slice(start.column)]
  for (let h = start.row + 1; h < end.row; h++) parts.push(lines[h])
  parts.push(lines[end.row].slice(0, end.column))
  return parts.join(newline)
}
