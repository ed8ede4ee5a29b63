/** The text a result cell shows for a value of a row map. */
export function cellText(value) {
  if (typeof value === 'string') return value
  if (value === null || value === undefined) return ''
  if (typeof value === 'object') return JSON.stringify(value, null, 2)
  return String(value)
}

/** The value of `field` in `row`; a column the row lacks is undefined, even one named like an Object member. */
export function fieldValue(row, field) {
  return row !== null && typeof row === 'object' && Object.hasOwn(row, field) ? row[field] : undefined
}
