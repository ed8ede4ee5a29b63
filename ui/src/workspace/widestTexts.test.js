import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { WidestTexts, forgetMeasuredFonts } from './widestTexts'

// A canvas for happy-dom, which has none: a text is as wide as its characters, W wide and i narrow, less 3 px for
// each A and V that stand together. Once `loaded`, the font's i is as wide as its W.
const ADVANCE = { W: 12, i: 3, ' ': 4, A: 8, V: 8 }
let loaded = false
function measureText(text) {
  let width = 0
  for (let k = 0; k < text.length; k++) {
    width += text[k] === 'i' && loaded ? 12 : (ADVANCE[text[k]] ?? 7)
    if (k > 0 && /^(AV|VA)$/.test(text.slice(k - 1, k + 1))) width -= 3
  }
  return { width }
}

beforeEach(() => {
  loaded = false
  forgetMeasuredFonts()
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({ font: '', measureText })
})
afterEach(() => vi.restoreAllMocks())

const widestOf = (texts, limit) => {
  const widest = new WidestTexts(1, '500 12.8px Ubuntu', limit)
  for (const text of texts) widest.note(0, text)
  return widest.samples().map(([text]) => text)
}

describe('the texts a column is measured by', () => {
  const wide = 'WWWWW'
  // Each row: the texts of a column, in which `wide` (60 px) is the widest as a cell shows it.
  it.each([
    ['more characters, each narrower', [19, 18, 17, 16, 15].map((n) => 'i'.repeat(n))],
    [
      'white space, which collapses',
      ['x\n' + ' '.repeat(20) + 'x', 'x\t'.repeat(12), ' \r\n'.repeat(9) + 'x', 'x' + ' '.repeat(30), ' '.repeat(30) + 'x'],
    ],
    ['kerned pairs', ['AVAVAVAVa', 'AVAVAVAVb', 'AVAVAVAVc', 'AVAVAVAVd', 'AVAVAVAVe']],
  ])('a text wider in pixels than others with %s', (_, others) => {
    expect(widestOf([...others.slice(0, 2), wide, ...others.slice(2)])).toContain(wide)
  })

  it('keeps a few of the widest, each once, and fills the rows of the other columns', () => {
    const widest = new WidestTexts(2, 'font')
    for (const text of ['a', 'WW', 'WW', 'aaaaaaa', 'WWWW', 'i', 'WWW', 'aa']) widest.note(0, text)
    widest.note(1, 'only')
    expect(widest.samples()).toEqual([
      ['aaaaaaa', 'only'],
      ['WWWW', ''],
      ['WWW', ''],
      ['WW', ''],
    ])
  })

  it('stops counting a text past the limit', () => {
    const long = 'W'.repeat(1_000_000)
    expect(widestOf([long, 'WWWW'], 200)).toEqual([long, 'WWWW'])
  })

  it('measures afresh once told that a font has loaded', () => {
    const texts = ['WWa', 'WWb', 'WWc', 'WWd', 'iii']
    expect(widestOf(texts)).not.toContain('iii')
    loaded = true
    // The fallback's widths are kept until then: the loaded font's 36 px iii still counts as 9.
    expect(widestOf(texts)).not.toContain('iii')
    forgetMeasuredFonts()
    expect(widestOf(texts)).toContain('iii')
  })
})
