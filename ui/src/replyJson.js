/*
 * Reads a reply body as JSON, except that an integer a double cannot hold exactly (beyond ±(2^53 − 1))
 * becomes a text of exactly the digits the back end wrote: JSON.parse would round 9007199254740993 to
 * ...992 and show -9223372036854775808 as -9223372036854776000. Every other value is JSON.parse's own.
 *
 * Replies are large (a million rows is over 100 MB of text) and long integers are rare, so the common case
 * costs one quick scan before JSON.parse; only a reply holding sixteen digits in a row is looked at closely.
 * No lookbehind in the patterns: an older web view would refuse the whole script.
 */

const isDigit = (code) => code >= 48 && code <= 57

// Whether the text holds sixteen digits in a row (2^53 has sixteen: no shorter integer is beyond the safe
// range). Probes every sixteenth character, as a non-digit there rules out every run that would cover it;
// several times faster than /\d{16}/ on a large reply.
function hasSixteenDigits(text) {
  let probe = 15
  while (probe < text.length) {
    if (!isDigit(text.charCodeAt(probe))) {
      probe += 16
      continue
    }
    let start = probe
    while (start > probe - 15 && isDigit(text.charCodeAt(start - 1))) start--
    if (start === probe - 15) return true
    probe = start + 15 // the run starting at `start` is the first that may still be long enough
  }
  return false
}

// Sixteen or more digits where a JSON value starts (the start, or after ":", "," or "[") that end the
// number (no fraction, exponent or further digit follows). Inside a text the same characters match too.
const LONG_INTEGER = /(^\s*|[:,[]\s*)(-?\d{16,})(?![.eE\d])/g

function exactForm(digits) {
  const value = Number(digits)
  return Number.isSafeInteger(value) ? digits : `"${digits}"`
}

export function parseReply(text) {
  if (!hasSixteenDigits(text)) return JSON.parse(text)
  let changed = false
  const quoted = text.replace(LONG_INTEGER, (match, before, digits) => {
    const form = exactForm(digits)
    if (form === digits) return match
    changed = true
    return before + form
  })
  if (!changed) return JSON.parse(text)
  try {
    return JSON.parse(quoted)
  } catch {
    // A quote put inside a text ends that text early, and digits right after a text are never JSON: so a
    // match inside a text always lands here, and the slower scan that steps over the texts decides. A body
    // that is no JSON at all throws again below, as JSON.parse would.
    return JSON.parse(quoteOutsideTexts(text))
  }
}

// The same quoting, only of matches outside texts; slower, as it steps over every text in the body.
function quoteOutsideTexts(text) {
  const integers = new RegExp(LONG_INTEGER.source, 'g')
  const pieces = []
  let copied = 0
  let at = 0 // never inside a text
  let match = null
  let digitsAt = 0
  for (;;) {
    if (match === null || digitsAt < at) {
      integers.lastIndex = at
      match = integers.exec(text)
      if (match === null) break
      digitsAt = match.index + match[1].length
    }
    const quote = text.indexOf('"', at)
    if (quote !== -1 && quote < digitsAt) {
      at = afterText(text, quote)
      continue
    }
    const digits = match[2]
    pieces.push(text.slice(copied, digitsAt), exactForm(digits))
    copied = at = digitsAt + digits.length
    match = null
  }
  pieces.push(text.slice(copied))
  return pieces.join('')
}

// The index after the text that opens at `open`: its first quote not escaped by an odd run of backslashes.
function afterText(text, open) {
  for (let close = text.indexOf('"', open + 1); close !== -1; close = text.indexOf('"', close + 1)) {
    let backslashes = 0
    while (text.charCodeAt(close - 1 - backslashes) === 92) backslashes++
    if (backslashes % 2 === 0) return close + 1
  }
  return text.length
}
