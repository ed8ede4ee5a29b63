import { displayText } from '@/shell/snack'

/** The text a result cell shows: the display text of the row's value for that column. */
export function cellText(row, field) {
  return displayText(fieldValue(row, field))
}

/** The value of `field` in `row`; a column the row lacks is undefined, even one named like an Object member. */
export function fieldValue(row, field) {
  return row !== null && typeof row === 'object' && Object.hasOwn(row, field) ? row[field] : undefined
}
