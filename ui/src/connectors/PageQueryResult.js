// Counts arrive as decimal texts; anything that does not read as a finite
// number (absent, null, "", "12a") becomes null, while "0" stays 0.
export function toCount(value) {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null
  if (typeof value !== 'string' || value.trim() === '') return null
  const number = Number(value)
  return Number.isFinite(number) ? number : null
}

export class PageQueryResult {
  constructor(reply) {
    const source = reply ?? {}
    this.numRows = toCount(source.num_rows)
    this.elapsedMs = toCount(source.elapsed_ms)
    this.rows = source.rows ?? []
    this.fields = source.fields ?? []
  }

  get num_rows() {
    return this.numRows
  }

  get elapsed_ms() {
    return this.elapsedMs
  }
}
