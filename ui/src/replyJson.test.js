import { describe, expect, it } from 'vitest'
import { parseReply } from './replyJson'

describe('parseReply', () => {
  it.each([
    ['safe integers stay numbers', '[9007199254740991,-9007199254740991]', [9007199254740991, -9007199254740991]],
    ['2^53 on keep their digits', '[9007199254740992,9007199254740993]', ['9007199254740992', '9007199254740993']],
    [
      'the 64-bit extremes',
      '{"min":-9223372036854775808,"max":18446744073709551615}',
      { min: '-9223372036854775808', max: '18446744073709551615' },
    ],
    [
      'other values as JSON.parse reads them',
      '{"a":2.5,"b":1.0,"c":null,"d":true,"e":"x","f":-0,"g":[1,{"h":-7}]}',
      { a: 2.5, b: 1, c: null, d: true, e: 'x', f: -0, g: [1, { h: -7 }] },
    ],
    [
      'doubles with long digit runs stay doubles',
      '[12345678901234567.5,1.2345678901234567e+30,0.12345678901234567,12345678901234567e2]',
      [12345678901234567.5, 1.2345678901234567e30, 0.12345678901234567, 12345678901234567e2],
    ],
    [
      'long digits in texts stay texts',
      '{"s":"12345678901234567890","t":"id 90071992547409930"}',
      { s: '12345678901234567890', t: 'id 90071992547409930' },
    ],
    [
      'a text that reads like a long integer after ":"',
      '{"s":"a:9007199254740993,b","n":9007199254740993}',
      { s: 'a:9007199254740993,b', n: '9007199254740993' },
    ],
    [
      '... after an escaped quote',
      '["\\":9007199254740993]\\\\",9007199254740994]',
      ['":9007199254740993]\\', '9007199254740994'],
    ],
    [
      '... in a nested text',
      '[["[9007199254740993"],[9007199254740995]]',
      [['[9007199254740993'], ['9007199254740995']],
    ],
    ['white space around values', ' { "a" : [ 9007199254740993 , 1 ] } ', { a: ['9007199254740993', 1] }],
    ['a long integer alone', '-9007199254740993', '-9007199254740993'],
  ])('%s', (_name, text, value) => {
    expect(parseReply(text)).toStrictEqual(value)
  })

  it('finds a long integer wherever it starts', () => {
    for (let offset = 0; offset < 40; offset++) {
      const text = `[${'1,'.repeat(offset)}9007199254740993,1]`
      expect(parseReply(text).at(-2), text).toBe('9007199254740993')
    }
  })

  it.each([
    ['a plain text with long digits', 'Error 9007199254740993 here'],
    ['unfinished JSON', '{"a":9007199254740993'],
    ['an unfinished text', '["a:9007199254740993]'],
  ])('refuses %s like JSON.parse', (_name, text) => {
    expect(() => parseReply(text)).toThrow(SyntaxError)
  })
})
