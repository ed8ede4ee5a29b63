// Times, in the real window's engine, reading the back end's reply to a 1,000,000-row, 10-column SQLite query:
// JSON.parse against the page's reply reader, in alternating rounds on the same text, and prints the ratio of
// the medians against the budget (at most 10% slower on a reply without long integers). Then the same for a
// reply whose first column holds integers a double cannot hold, where the reader takes its careful path.
//   node reply.mjs --port N --driver-pid PID --app PATH --reader PATH [--rows 1000000] [--rounds 9]
import { readFileSync } from 'node:fs'
import { parseArgs } from 'node:util'
import { findWebProcesses, processCpuNs } from '../render/procfs.mjs'
import { startApp } from '../render/webdriver.mjs'

const { values } = parseArgs({
  options: {
    port: { type: 'string' },
    app: { type: 'string' },
    reader: { type: 'string' },
    'driver-pid': { type: 'string' },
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

const s = await startApp(base, values.app)
try {

  // The reader's own source, as the page bundles it (it imports nothing). Its scan is taken out too: on a
  // reply without long integers the reader does that scan and then JSON.parse, nothing else, so the scan's
  // time alone is the steadiest measure of the cost on a busy machine.
  const source = readFileSync(values.reader, 'utf8').replace(/^export /gm, '')
  const exports = '\nreturn { __parseReply: parseReply, __scan: hasSixteenDigits }'
  await s.script('Object.assign(window, new Function(arguments[0])())', source + exports)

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

  // The machine is shared, so wall time swings with its load; the web process's CPU time (all its threads,
  // the collector's included) is the steadier figure. Our web process is the one below the driver we started.
  const webProcesses = findWebProcesses(Number(values['driver-pid']))
  if (webProcesses.length === 0) throw new Error('no web process found below the driver')
  const cpuMs = () => webProcesses.reduce((sum, pid) => sum + processCpuNs(pid), 0) / 1e6

  // One read of a kept reply, after a pause that lets the last round's garbage go.
  async function timeRead(reply, reader) {
    await s.asyncScript('setTimeout(arguments[0], 1000)')
    const before = cpuMs()
    const r = await s.script(
      `
      const [reply, reader] = arguments
      const text = window.__replies[reply]
      const read = reader === 'reader' ? window.__parseReply : JSON.parse
      const start = performance.now()
      const value = read(text)
      const took = performance.now() - start
      return { took, rows: value.rows.length, first: String(value.rows[0].c0) }`,
      reply,
      reader,
    )
    return { ...r, cpu: cpuMs() - before }
  }

  async function compare(reply, n, expectFirst) {
    const runs = { plain: [], reader: [] }
    for (let round = 0; round < n; round++) {
      for (const reader of round % 2 === 0 ? ['plain', 'reader'] : ['reader', 'plain']) {
        const r = await timeRead(reply, reader)
        if (r.rows !== rows) throw new Error(`${reader} read ${r.rows} rows`)
        if (reader === 'reader' && r.first !== expectFirst) throw new Error(`the reader gave c0 ${r.first}`)
        runs[reader].push(r)
      }
    }
    const figures = {}
    for (const what of ['took', 'cpu']) {
      const plain = runs.plain.map((r) => r[what])
      const ours = runs.reader.map((r) => r[what])
      const label = what === 'took' ? 'wall' : 'cpu '
      console.log(`  ${label} JSON.parse (ms): ${plain.map(ms).join(' ')}`)
      console.log(`  ${label} reader (ms):     ${ours.map(ms).join(' ')}`)
      figures[what] = {
        plain: median(plain),
        ours: median(ours),
        median: median(ours) / median(plain),
        fastest: Math.min(...ours) / Math.min(...plain),
      }
    }
    return figures
  }

  const report = (f, what, budget) =>
    console.log(
      `${what}: median JSON.parse ${ms(f.plain)} ms, reader ${ms(f.ours)} ms: ratio ${f.median.toFixed(3)}x ` +
        `of the medians, ${f.fastest.toFixed(3)}x of the fastest${budget}`,
    )

  const mb = (name) => (fetched.sizes[name] / 1e6).toFixed(1)
  const budget = ` (budget <= ${BUDGET.toFixed(2)}x)`
  console.log(`reply without long integers: ${rows} rows x 10 columns, ${mb('plain')} MB of text, ${rounds} rounds`)
  const common = await compare('plain', rounds, '1')
  report(common.cpu, 'cpu time', budget)
  report(common.took, 'wall time', budget)
  const scans = []
  for (let round = 0; round < rounds; round++) {
    scans.push(
      await s.script(`
        const start = performance.now()
        if (window.__scan(window.__replies.plain)) throw new Error('the scan found sixteen digits')
        return performance.now() - start`),
    )
  }
  const scan = median(scans)
  console.log(
    `the reader's scan alone: median ${ms(scan)} ms (${scans.map(ms).join(' ')}), so scan + JSON.parse is ` +
      `${((common.took.plain + scan) / common.took.plain).toFixed(3)}x JSON.parse's median wall time${budget}`,
  )

  const careful = Math.max(3, Math.ceil(rounds / 2))
  console.log(`reply with a long integer in every row: ${mb('long')} MB of text, ${careful} rounds (no budget)`)
  const long = await compare('long', careful, '9223372036854000001')
  report(long.cpu, 'cpu time (JSON.parse loses the digits)', '')
  report(long.took, 'wall time (JSON.parse loses the digits)', '')
} finally {
  await s.end().catch(() => {})
}
