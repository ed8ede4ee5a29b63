import { invoke } from '@/bridge'
import { PageQueryResult } from './PageQueryResult'

export const DEFAULT_CONNECTION_COLOR = '#4caf50'

function text(value) {
  return value ?? ''
}

// Absent or null gives the fallback; a text goes through Number(), so "" is 0,
// " 3306 " is 3306 and "abc" is NaN (which JSON carries as null).
function portNumber(value, fallback) {
  if (value === undefined || value === null) return fallback
  return Number(value)
}

export class Connector {
  // `profile` is a top-level copy: the nested sshOpts and driverOpts records stay
  // shared with the profile it was taken from.
  constructor(profile) {
    const { color, ...options } = profile
    this.options = options
    this.color = typeof color === 'string' && color !== '' ? color : DEFAULT_CONNECTION_COLOR
  }

  // Prefers `title` to `label`, unlike the profile list's display name (getFavoriteName in the
  // favorites store): two rules on purpose, so they are kept apart.
  get name() {
    const o = this.options
    return o.name ?? o.title ?? o.label
  }

  get type() {
    return this.options.driverName
  }

  get connectOpts() {
    const o = this.options
    const d = o.driverOpts ?? {}
    const opts = { ...o }
    opts.title = o.name ?? o.title ?? o.label
    opts.driverOpts = {
      driver: o.driverName,
      ...d,
      host: text(d.host),
      port: portNumber(d.port, 0),
      user: text(d.user),
      password: text(d.password),
      filepath: text(d.filepath),
    }
    opts.sshOpts = o.useSsh === true ? sshArgs(o.sshOpts ?? {}) : null
    return opts
  }

  connect() {
    return invoke('adapter_connect', this.connectOpts)
  }

  disconnect() {
    return invoke('adapter_disconnect', {})
  }

  async reconnect() {
    try {
      await this.disconnect()
    } catch {
      // Nothing bound to the window is fine: the connect below binds anew.
    }
    await this.connect()
  }

  test() {
    return invoke('adapter_test', this.connectOpts)
  }

  async query(sql) {
    const database = this.getDatabase()
    const reply = await invoke('adapter_query', { query: sql, database })
    return new PageQueryResult(reply)
  }

  getDatabase() {
    throw new Error('getDatabase not implemented')
  }

  setDatabase() {
    throw new Error('setDatabase not implemented')
  }

  async loadDatabases() {
    throw new Error('loadDatabases not implemented')
  }

  async loadTables() {
    throw new Error('loadTables not implemented')
  }
}

function sshArgs(s) {
  const args = {
    host: text(s.host),
    port: portNumber(s.port, 22),
    user: text(s.user),
    password: text(s.password),
  }
  if (s.keyfile !== undefined && s.keyfile !== null) args.keyfile = s.keyfile
  return args
}

// Both connection types keep the current database in the profile's driverOpts.
export class DatabaseConnector extends Connector {
  getDatabase() {
    return this.options.driverOpts?.database ?? null
  }

  setDatabase(name) {
    if (!this.options.driverOpts) this.options.driverOpts = {}
    this.options.driverOpts.database = name
  }
}

export function firstColumn(row) {
  return Object.values(row)[0]
}
