// Which texts of each column one plain table would size the column by: the widest in pixels. A canvas measures a
// text in a few microseconds, too slow for each of a big result's cells, so every text is estimated from the
// advance of each of its characters and the kerning of each pair of neighbours, both measured once per font and
// kept. Pairs carry the kerning and two-letter ligatures, so for most texts the estimate is the width to a
// fraction of a pixel; the few widest by estimate then go to a measuring table, which lays them out whole.

// Texts kept per column, so that an estimate a little off cannot lose the widest text.
const KEEP = 4

// Per font: the measuring context and what it has measured.
const metricsByFont = new Map()
// Per font that was not there when asked for: its load, which then drops what its fallback measured.
const loads = new Map()

/** Forgets every width measured so far. */
export function forgetMeasuredFonts() {
  metricsByFont.clear()
}

/**
 * Null when every one of `fonts` (CSS font shorthands) is ready; else a promise that resolves once they have
 * loaded. Until then text in them is laid out and measured by a fallback font. The page's font set is asked
 * before anything is laid out in a font: once a load has started it answers yes while still loading, so a load
 * one caller started is remembered for the others.
 */
export function fontsLoading(fonts) {
  const set = document.fonts
  if (!set) return null
  const waits = []
  for (const font of fonts) {
    let load = loads.get(font)
    if (!load && !isLoaded(set, font)) {
      load = set
        .load(font)
        .catch(() => null)
        .then(() => {
          loads.delete(font)
          metricsByFont.delete(font)
        })
      loads.set(font, load)
    }
    if (load) waits.push(load)
  }
  return waits.length === 0 ? null : Promise.all(waits)
}

function isLoaded(set, font) {
  try {
    return set.check(font)
  } catch {
    return true
  }
}

function metricsOf(font) {
  let metrics = metricsByFont.get(font)
  if (!metrics) {
    metrics = new FontMetrics(font)
    metricsByFont.set(font, metrics)
  }
  return metrics
}

class FontMetrics {
  constructor(font) {
    const context = document.createElement('canvas').getContext('2d')
    if (context) {
      context.font = font
      this.measure = (text) => context.measureText(text).width
    } else {
      this.measure = (text) => text.length
    }
    // ASCII in typed arrays, NaN until measured; other characters in maps.
    this.asciiAdvance = new Float64Array(128).fill(NaN)
    this.asciiKerning = new Float64Array(128 * 128).fill(NaN)
    this.advances = new Map()
    this.kernings = new Map()
  }

  advance(code) {
    if (code < 128) {
      let width = this.asciiAdvance[code]
      if (Number.isNaN(width)) width = this.asciiAdvance[code] = this.measure(String.fromCharCode(code))
      return width
    }
    let width = this.advances.get(code)
    if (width === undefined) this.advances.set(code, (width = this.measure(String.fromCharCode(code))))
    return width
  }

  // What a pair's width differs from its two characters' advances.
  kerning(first, second) {
    if (first < 128 && second < 128) {
      const at = first * 128 + second
      let width = this.asciiKerning[at]
      if (Number.isNaN(width)) width = this.asciiKerning[at] = this.pairWidth(first, second)
      return width
    }
    const key = first * 65536 + second
    let width = this.kernings.get(key)
    if (width === undefined) this.kernings.set(key, (width = this.pairWidth(first, second)))
    return width
  }

  pairWidth(first, second) {
    return this.measure(String.fromCharCode(first, second)) - this.advance(first) - this.advance(second)
  }

  // The text's width as a line of a cell shows it: spaces, tabs and line breaks collapse into one space, and
  // none stands at either end. Past `limit` the rest of the text cannot matter, so the count stops there.
  estimate(text, limit) {
    let width = 0
    let previous = -1
    let space = false
    for (let i = 0; i < text.length; i++) {
      const code = text.charCodeAt(i)
      if (code === 32 || code === 9 || code === 10 || code === 13) {
        space = previous !== -1
        continue
      }
      if (space) {
        width += this.advance(32) + this.kerning(previous, 32)
        previous = 32
        space = false
      }
      width += this.advance(code)
      if (previous !== -1) width += this.kerning(previous, code)
      previous = code
      if (width > limit) break
    }
    return width
  }
}

/**
 * Collects the widest texts of `columns` columns in `font` (a CSS font shorthand). Texts beyond `limit` pixels are
 * all as good as one another: a cell is never wider than its cap.
 */
export class WidestTexts {
  constructor(columns, font, limit = Infinity) {
    this.metrics = metricsOf(font)
    this.limit = limit
    // Per column, up to KEEP {text, width} by estimate, widest first.
    this.kept = Array.from({ length: columns }, () => [])
  }

  note(column, text) {
    const kept = this.kept[column]
    const width = this.metrics.estimate(text, this.limit)
    if (kept.length === KEEP && width <= kept[KEEP - 1].width) return
    if (kept.some((entry) => entry.text === text)) return
    let at = kept.length
    while (at > 0 && kept[at - 1].width < width) at--
    kept.splice(at, 0, { text, width })
    if (kept.length > KEEP) kept.pop()
  }

  /** Rows of texts for a measuring table: in row i each column's i-th widest text. */
  samples() {
    const count = Math.max(0, ...this.kept.map((kept) => kept.length))
    return Array.from({ length: count }, (_, i) => this.kept.map((kept) => kept[i]?.text ?? ''))
  }
}
