import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { WidestTexts, fontsLoading, forgetMeasuredFonts } from './widestTexts'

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

  it('measures afresh once a font it did without has loaded, however many wait for it', async () => {
    const font = '500 12.8px Ubuntu'
    const texts = ['WWa', 'WWb', 'WWc', 'WWd', 'iii']
    let arrive
    const fonts = { check: () => loaded, load: vi.fn(() => new Promise((resolve) => (arrive = resolve))) }
    Object.defineProperty(document, 'fonts', { value: fonts, configurable: true })
    try {
      const loading = fontsLoading([font])
      expect(loading).not.toBeNull()
      expect(widestOf(texts)).not.toContain('iii')
      // The page says yes once the load has started; a second table still waits for it.
      loaded = true
      expect(fontsLoading([font])).not.toBeNull()
      expect(fonts.load).toHaveBeenCalledTimes(1)
      // Until it has come, the widths measured are the fallback's: 9 px for iii.
      expect(widestOf(texts)).not.toContain('iii')
      arrive()
      await loading
      expect(widestOf(texts)).toContain('iii')
      expect(fontsLoading([font])).toBeNull()
    } finally {
      delete document.fonts
    }
  })
})
