// A minimal W3C WebDriver client over fetch: enough to drive the app's window through WebKitWebDriver.

export class Session {
  static async start(base, capabilities) {
    const reply = await call(base, 'POST', '/session', { capabilities: { alwaysMatch: capabilities } })
    return new Session(base, reply.sessionId)
  }

  constructor(base, id) {
    this.base = base
    this.id = id
  }

  cmd(method, path, body) {
    return call(this.base, method, `/session/${this.id}${path}`, body)
  }

  script(source, ...args) {
    return this.cmd('POST', '/execute/sync', { script: source, args })
  }

  asyncScript(source, ...args) {
    return this.cmd('POST', '/execute/async', { script: source, args })
  }

  async find(css) {
    return elementId(await this.cmd('POST', '/element', { using: 'css selector', value: css }))
  }

  async findXPath(xpath) {
    return elementId(await this.cmd('POST', '/element', { using: 'xpath', value: xpath }))
  }

  click(id) {
    return this.cmd('POST', `/element/${id}/click`, {})
  }

  // Finds and clicks, retrying while the window is still settling (not found or not yet interactable).
  async clickWhenReady(locate, timeoutMs = 15000) {
    const deadline = Date.now() + timeoutMs
    for (;;) {
      try {
        return await this.click(await locate())
      } catch (error) {
        if (Date.now() > deadline) throw error
      }
      await new Promise((resolve) => setTimeout(resolve, 100))
    }
  }

  // Waits until `source` (a function body) returns a truthy value; returns that value.
  async until(source, timeoutMs = 20000, ...args) {
    const deadline = Date.now() + timeoutMs
    for (;;) {
      const value = await this.script(source, ...args)
      if (value) return value
      if (Date.now() > deadline) throw new Error(`timed out waiting for: ${source}`)
      await new Promise((resolve) => setTimeout(resolve, 50))
    }
  }

  end() {
    return call(this.base, 'DELETE', `/session/${this.id}`)
  }
}

function elementId(reference) {
  return Object.values(reference)[0]
}

async function call(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const { value } = await response.json()
  if (!response.ok) throw new Error(`${method} ${path}: ${value?.error}: ${value?.message}`)
  return value
}

export async function waitForDriver(base, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    try {
      const response = await fetch(`${base}/status`)
      if (response.ok) return
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) throw new Error(`no WebDriver at ${base}`)
    await new Promise((resolve) => setTimeout(resolve, 100))
  }
}

// Starts the app through the driver at `base` and waits for its connection screen, with script time enough for
// the biggest results.
export async function startApp(base, app) {
  await waitForDriver(base)
  const session = await Session.start(base, {
    browserName: 'morvik',
    'webkitgtk:browserOptions': { binary: app, args: ['--automation'] },
  })
  await session.cmd('POST', '/timeouts', { script: 600000 })
  await session.until("return Boolean(document.querySelector('.connect-view--connect'))")
  return session
}
