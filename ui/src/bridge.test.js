import { afterEach, describe, expect, it, vi } from 'vitest'
import { destroyWindow, fs, invoke, openFileDialog, setWindowTitle } from './bridge'

function answer(status, body) {
  return vi.fn(async () => new Response(body, { status }))
}

afterEach(() => {
  vi.unstubAllGlobals()
  delete window.__MORVIK__
})

describe('bridge', () => {
  it('posts the arguments as JSON and resolves with the reply', async () => {
    const fetch = answer(200, '{"elapsed_ms":"1","num_rows":"0","fields":[],"rows":[]}')
    vi.stubGlobal('fetch', fetch)
    await expect(invoke('adapter_query', { query: 'SELECT 1', database: null })).resolves.toEqual({
      elapsed_ms: '1',
      num_rows: '0',
      fields: [],
      rows: [],
    })
    const [url, init] = fetch.mock.calls[0]
    expect(url).toBe('morvik://localhost/__ipc/adapter_query')
    expect(init.method).toBe('POST')
    expect(JSON.parse(init.body)).toEqual({ query: 'SELECT 1', database: null })
  })

  it.each([
    ['an error object', '{"error":"Unable to connect: unknown driver!"}', { error: 'Unable to connect: unknown driver!' }],
    ['a JSON text', '"Command fs:remove not allowed by ACL"', 'Command fs:remove not allowed by ACL'],
    ['a bare text', 'Command nope not found', 'Command nope not found'],
  ])('rejects with %s as it came', async (_name, body, value) => {
    vi.stubGlobal('fetch', answer(400, body))
    await expect(invoke('adapter_connect', {})).rejects.toEqual(value)
  })

  it('sends the service commands in their documented shapes', async () => {
    const fetch = answer(200, 'null')
    vi.stubGlobal('fetch', fetch)
    window.__MORVIK__ = { platform: 'linux', label: '0b4c7e9e-1d2f-4a5b-8c6d-7e8f9a0b1c2d' }
    await fs.exists('data')
    await fs.readTextFile('data/favorites.json')
    await fs.writeTextFile('data/favorites.json', '{}')
    await fs.mkdir('data', true)
    await openFileDialog()
    await setWindowTitle('prod')
    await destroyWindow()
    const sent = fetch.mock.calls.map(([url, init]) => [url.split('/').pop(), JSON.parse(init.body)])
    const label = window.__MORVIK__.label
    expect(sent).toEqual([
      ['fs:exists', { path: 'data' }],
      ['fs:read_text_file', { path: 'data/favorites.json' }],
      ['fs:write_text_file', { path: 'data/favorites.json', contents: '{}' }],
      ['fs:mkdir', { path: 'data', recursive: true }],
      ['dialog:open', {}],
      ['window:set_title', { label, title: 'prod' }],
      ['window:destroy', { label }],
    ])
  })
})
