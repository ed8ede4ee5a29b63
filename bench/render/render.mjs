// Renders a 10,000-row, 10-column SQLite result through the result table of the real window and prints, per
// round, the back end's query time next to the page's time from the reply's arrival to the painted table.
//   node render.mjs --port N --app PATH [--rows 10000] [--rounds 5]
import { parseArgs } from 'node:util'
import { Session, waitForDriver } from './webdriver.mjs'

const { values } = parseArgs({
  options: {
    port: { type: 'string' },
    app: { type: 'string' },
    rows: { type: 'string', default: '10000' },
    rounds: { type: 'string', default: '5' },
  },
})
const rows = Number(values.rows)
const rounds = Number(values.rounds)
const base = `http://127.0.0.1:${values.port}`

// Ten columns of integers, reals, texts and NULLs from a recursive count; no ";" so the editor takes it whole.
const bigQuery = [
  'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ' + rows + ')',
  "SELECT i AS c0, i * 2 AS c1, i * 0.5 AS c2, 'row ' || i AS c3, NULL AS c4,",
  "  hex(i) AS c5, i % 7 AS c6, 'text ' || (i * 31 % 1000) AS c7, i - 5000 AS c8, length('x' || i) AS c9",
  'FROM n',
].join('\n')

function median(xs) {
  const s = [...xs].sort((a, b) => a - b)
  return s[Math.floor(s.length / 2)]
}

await waitForDriver(base)
const s = await Session.start(base, {
  browserName: 'morvik',
  'webkitgtk:browserOptions': { binary: values.app, args: ['--automation'] },
})
try {
  await s.cmd('POST', '/timeouts', { script: 300000 })
  await s.until("return Boolean(document.querySelector('.connect-view--connect'))")

  // A new profile: type SQLite, in memory, then Connect.
  await s.clickWhenReady(() => s.find('.connect-view .v-select .v-field'))
  await s.clickWhenReady(() =>
    s.findXPath("//div[contains(@class,'v-overlay')]//div[contains(@class,'v-list-item')][contains(., 'SQLite')]"),
  )
  await s.clickWhenReady(() => s.findXPath("//button[contains(., 'Use Memory')]"))
  await s.clickWhenReady(() => s.find('.connect-view--connect'))
  await s.until("return Boolean(document.querySelector('.the-editor')?.env?.editor)")

  // The reply counts as arrived when its body has been read, before the page parses it.
  await s.script(`
    const fetchBefore = window.fetch
    window.fetch = async (...args) => {
      const response = await fetchBefore(...args)
      if (String(args[0]).endsWith('/adapter_query')) {
        const text = response.text.bind(response)
        response.text = async () => {
          const body = await text()
          window.__reply = { at: performance.now(), body }
          return body
        }
      }
      return response
    }`)

  const runScript = `
    const [sql, expected, done] = arguments
    const editor = document.querySelector('.the-editor').env.editor
    editor.setValue(sql, 1)
    window.__reply = null
    // Noted in the microtask right after the rows went in, before the window lays them out.
    let built = null
    const results = document.querySelector('.tab--results')
    const observer = new MutationObserver(() => {
      if (built === null && results.querySelectorAll('.data-table tbody tr').length === expected) {
        built = performance.now()
        observer.disconnect()
      }
    })
    observer.observe(results, { childList: true, subtree: true })
    const clicked = performance.now()
    document.querySelector('.run-query').click()
    const poll = () => {
      const reply = window.__reply
      if (reply && built !== null) {
        requestAnimationFrame(() => requestAnimationFrame(() => {
          const painted = performance.now()
          done({ elapsedMs: Number(JSON.parse(reply.body).elapsed_ms), roundTrip: reply.at - clicked,
                 build: built - reply.at, render: painted - reply.at })
        }))
      } else setTimeout(poll, 2)
    }
    poll()`

  const results = []
  for (let round = 0; round < rounds; round++) {
    await s.asyncScript(runScript, 'SELECT 1 AS c0', 1)
    const r = await s.asyncScript(runScript, bigQuery, rows)
    results.push(r)
    console.log(
      `round ${round + 1}: back end ${r.elapsedMs.toFixed(1)} ms, click to reply ${r.roundTrip.toFixed(1)} ms, ` +
        `reply to painted table ${r.render.toFixed(1)} ms (rows in the DOM after ${r.build.toFixed(1)} ms)`,
    )
  }
  const backEnd = median(results.map((r) => r.elapsedMs))
  const render = median(results.map((r) => r.render))
  console.log(
    `render ${rows}x10: median back end ${backEnd.toFixed(1)} ms, median reply to painted table ${render.toFixed(1)} ms ` +
      `(${(render / backEnd).toFixed(1)}x the back end)`,
  )
} finally {
  await s.end().catch(() => {})
}
