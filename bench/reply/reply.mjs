// Times, in the real window's engine, reading the back end's reply to a 1,000,000-row, 10-column SQLite query:
// JSON.parse against the page's reply reader, in alternating rounds on the same text, and prints the ratio of
// the medians against the budget (at most 10% slower on a reply without long integers). Then the same for a
// reply whose first column holds integers a double cannot hold, where the reader takes its careful path.
//   node reply.mjs --port N --app PATH --reader PATH [--rows 1000000] [--rounds 9]
import { readFileSync } from 'node:fs'
import { parseArgs } from 'node:util'
import { Session, waitForDriver } from '../render/webdriver.mjs'

const { values } = parseArgs({
  options: {
    port: { type: 'string' },
    app: { type: 'string' },
    reader: { type: 'string' },
    rows: { type: 'string', default: '1000000' },
    rounds: { type: 'string', default: '9' },
  },
})
const rows = Number(values.rows)
const rounds = Number(values.rounds)
const base = `http://127.0.0.1:${values.port}`
const BUDGET = 1.1

// The shape of bench/render's result: integers, reals, texts and NULLs from a recursive count.
const query = (first) =>
  [
    `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${rows})`,
    `SELECT ${first} AS c0, i * 2 AS c1, i * 0.5 AS c2, 'row ' || i AS c3, NULL AS c4,`,
    "  hex(i) AS c5, i % 7 AS c6, 'text ' || (i * 31 % 1000) AS c7, i - 5000 AS c8, length('x' || i) AS c9",
    'FROM n',
  ].join('\n')

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const ms = (x) => x.toFixed(0)

await waitForDriver(base)
const s = await Session.start(base, {
  browserName: 'morvik',
  'webkitgtk:browserOptions': { binary: values.app, args: ['--automation'] },
})
try {
  await s.cmd('POST', '/timeouts', { script: 600000 })
  await s.until("return Boolean(document.querySelector('.connect-view--connect'))")

  // The reader's own source, as the page bundles it (it imports nothing).
  const source = readFileSync(values.reader, 'utf8').replace(/^export /gm, '')
  await s.script("window.__parseReply = new Function(arguments[0] + '\\nreturn parseReply')()", source)

  // The page's own command road, without the screens: connect, then keep the reply texts in the page.
  const fetched = await s.asyncScript(
    `
    const [queries, done] = arguments
    const call = async (command, args) => {
      const body = JSON.stringify(args)
      const response = await fetch('morvik://localhost/__ipc/' + command, { method: 'POST', body })
      const text = await response.text()
      if (response.status !== 200) throw new Error(command + ': ' + text)
      return text
    }
    ;(async () => {
      await call('adapter_connect', { title: 'bench', sshOpts: null,
        driverOpts: { driver: 'SQLite', host: '', port: 0, user: '', password: '', filepath: ':memory:' } })
      window.__replies = {}
      const sizes = {}
      for (const [name, sql] of Object.entries(queries)) {
        window.__replies[name] = await call('adapter_query', { query: sql, database: null })
        sizes[name] = window.__replies[name].length
      }
      done({ sizes, longDigits: /\\d{16}/.test(window.__replies.plain) })
    })().catch((e) => done({ error: String(e) }))`,
    { plain: query('i'), long: query('i + 9223372036854000000') },
  )
  if (fetched.error) throw new Error(fetched.error)
  if (fetched.longDigits) throw new Error('the reply meant to hold no long integer holds sixteen digits in a row')

  // One read of a kept reply, after a pause that lets the last round's garbage go; only the read is timed.
  const timeRead = (reply, reader) =>
    s.asyncScript(
      `
      const [reply, reader, done] = arguments
      setTimeout(() => {
        const text = window.__replies[reply]
        const read = reader === 'reader' ? window.__parseReply : JSON.parse
        const start = performance.now()
        const value = read(text)
        const took = performance.now() - start
        done({ took, rows: value.rows.length, first: String(value.rows[0].c0) })
      }, 1000)`,
      reply,
      reader,
    )

  async function compare(reply, n, expectFirst) {
    const times = { 'JSON.parse': [], reader: [] }
    for (let round = 0; round < n; round++) {
      const order = round % 2 === 0 ? ['JSON.parse', 'reader'] : ['reader', 'JSON.parse']
      for (const reader of order) {
        const r = await timeRead(reply, reader === 'reader' ? 'reader' : 'plain')
        if (r.rows !== rows) throw new Error(`${reader} read ${r.rows} rows`)
        if (reader === 'reader' && r.first !== expectFirst) throw new Error(`the reader gave c0 ${r.first}`)
        times[reader].push(r.took)
      }
    }
    const plain = times['JSON.parse']
    const ours = times.reader
    console.log(`  JSON.parse (ms): ${plain.map(ms).join(' ')}`)
    console.log(`  reader (ms):     ${ours.map(ms).join(' ')}`)
    return { median: median(ours) / median(plain), fastest: Math.min(...ours) / Math.min(...plain), plain, ours }
  }

  const mb = (name) => (fetched.sizes[name] / 1e6).toFixed(1)
  console.log(`reply without long integers: ${rows} rows x 10 columns, ${mb('plain')} MB of text, ${rounds} rounds`)
  const common = await compare('plain', rounds, '1')
  console.log(
    `median JSON.parse ${ms(median(common.plain))} ms, reader ${ms(median(common.ours))} ms: ` +
      `ratio ${common.median.toFixed(3)}x of the medians, ${common.fastest.toFixed(3)}x of the fastest ` +
      `(budget <= ${BUDGET.toFixed(2)}x)`,
  )

  const careful = Math.max(3, Math.ceil(rounds / 2))
  console.log(`reply with a long integer in every row: ${mb('long')} MB of text, ${careful} rounds (no budget)`)
  const long = await compare('long', careful, '9223372036854000001')
  console.log(
    `median JSON.parse ${ms(median(long.plain))} ms (digits lost), reader ${ms(median(long.ours))} ms: ` +
      `ratio ${long.median.toFixed(2)}x of the medians`,
  )
} finally {
  await s.end().catch(() => {})
}
