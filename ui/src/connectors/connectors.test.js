import { beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('@/bridge', () => ({ invoke: vi.fn() }))

import { invoke } from '@/bridge'
import { Connector, MysqlConnector, PageQueryResult, SqliteConnector } from '.'

const ssh = { user: 'jump', host: 'bastion', port: 22, password: 'pw', keyfile: null }

function mysqlProfile(over = {}) {
  return {
    id: 'a1',
    name: 'prod',
    color: '#F44336',
    canSsh: true,
    useSsh: false,
    sshOpts: { ...ssh },
    driverName: 'MySQL',
    driverOpts: { host: 'localhost', port: '3306', user: 'root', password: 'x', database: 'shop' },
    ...over,
  }
}

// What the arguments look like after the JSON road to the back end.
const wire = (value) => JSON.parse(JSON.stringify(value))

beforeEach(() => {
  vi.mocked(invoke).mockReset()
})

describe('connectOpts', () => {
  it('carries the profile, the driver settings and no tunnel when SSH is off', () => {
    const opts = wire(new MysqlConnector(mysqlProfile()).connectOpts)
    expect(opts).toEqual({
      id: 'a1',
      name: 'prod',
      canSsh: true,
      useSsh: false,
      sshOpts: null,
      driverName: 'MySQL',
      title: 'prod',
      driverOpts: {
        driver: 'MySQL',
        host: 'localhost',
        port: 3306,
        user: 'root',
        password: 'x',
        database: 'shop',
        filepath: '',
      },
    })
  })

  it.each([
    ['3306', 3306],
    [' 3307 ', 3307],
    ['', 0],
    [undefined, 0],
    [null, 0],
    [3308, 3308],
    ['33o6', null],
  ])('driver port %j travels as %j', (port, expected) => {
    const profile = mysqlProfile()
    profile.driverOpts.port = port
    expect(wire(new MysqlConnector(profile).connectOpts).driverOpts.port).toBe(expected)
  })

  it('an SQLite profile without a port sends 0 and empty texts', () => {
    const profile = mysqlProfile({ driverName: 'SQLite', driverOpts: { filepath: ':memory:' } })
    expect(wire(new SqliteConnector(profile).connectOpts).driverOpts).toEqual({
      driver: 'SQLite',
      filepath: ':memory:',
      host: '',
      port: 0,
      user: '',
      password: '',
    })
  })

  it('builds the tunnel settings only when SSH is on', () => {
    const on = wire(new MysqlConnector(mysqlProfile({ useSsh: true })).connectOpts)
    expect(on.sshOpts).toEqual({ host: 'bastion', port: 22, user: 'jump', password: 'pw' })
    expect('keyfile' in on.sshOpts).toBe(false)

    const keyed = mysqlProfile({ useSsh: true, sshOpts: { host: 'b', port: '2222', keyfile: '/k' } })
    expect(wire(new MysqlConnector(keyed).connectOpts).sshOpts).toEqual({
      host: 'b',
      port: 2222,
      user: '',
      password: '',
      keyfile: '/k',
    })
    const noPort = mysqlProfile({ useSsh: true, sshOpts: { port: null } })
    expect(wire(new MysqlConnector(noPort).connectOpts).sshOpts.port).toBe(22)
  })

  it('takes the title from name, then title, then label', () => {
    const base = { driverName: 'MySQL', driverOpts: {} }
    const cases = [
      [{ name: '', title: 't', label: 'l' }, ''],
      [{ title: 't', label: 'l' }, 't'],
      [{ name: null, label: 'l' }, 'l'],
    ]
    for (const [names, expected] of cases) {
      const c = new MysqlConnector({ ...base, ...names })
      expect(c.name).toBe(expected)
      expect(c.connectOpts.title).toBe(expected)
    }
    expect('title' in wire(new MysqlConnector(base).connectOpts)).toBe(false)
    expect(wire(new MysqlConnector({ ...base, label: null }).connectOpts).title).toBeNull()
  })

  it('splits the colour off with its default', () => {
    expect(new MysqlConnector(mysqlProfile()).color).toBe('#F44336')
    for (const color of [undefined, null, '']) {
      const c = new MysqlConnector(mysqlProfile({ color }))
      expect(c.color).toBe('#4caf50')
      expect('color' in c.options).toBe(false)
    }
  })
})

describe('commands', () => {
  it('sends connect, test, disconnect and passes failures through unchanged', async () => {
    const c = new MysqlConnector(mysqlProfile())
    vi.mocked(invoke).mockResolvedValueOnce(true)
    await expect(c.connect()).resolves.toBe(true)
    expect(invoke).toHaveBeenLastCalledWith('adapter_connect', c.connectOpts)

    const failure = { error: 'Access denied' }
    vi.mocked(invoke).mockRejectedValueOnce(failure)
    await expect(c.test()).rejects.toBe(failure)
    expect(vi.mocked(invoke).mock.lastCall[0]).toBe('adapter_test')

    vi.mocked(invoke).mockResolvedValueOnce(true)
    await c.disconnect()
    expect(invoke).toHaveBeenLastCalledWith('adapter_disconnect', {})
  })

  it('reconnect ignores a failed disconnect but not a failed connect', async () => {
    const c = new MysqlConnector(mysqlProfile())
    vi.mocked(invoke)
      .mockRejectedValueOnce({ error: 'Unable to remove_adapter. No connection bound to the window!' })
      .mockResolvedValueOnce(true)
    await expect(c.reconnect()).resolves.toBeUndefined()
    expect(vi.mocked(invoke).mock.calls.map((call) => call[0])).toEqual([
      'adapter_disconnect',
      'adapter_connect',
    ])
    vi.mocked(invoke).mockResolvedValueOnce(true).mockRejectedValueOnce('refused')
    await expect(c.reconnect()).rejects.toBe('refused')
  })

  it('queries in the current database, an empty name included', async () => {
    const profile = mysqlProfile()
    const c = new MysqlConnector({ ...profile })
    vi.mocked(invoke).mockResolvedValue({ elapsed_ms: '1', num_rows: '0', fields: [], rows: [] })
    await c.query('SELECT 1')
    expect(invoke).toHaveBeenLastCalledWith('adapter_query', { query: 'SELECT 1', database: 'shop' })

    c.setDatabase('')
    expect(profile.driverOpts.database).toBe('')
    await c.query('SELECT 2')
    expect(invoke).toHaveBeenLastCalledWith('adapter_query', { query: 'SELECT 2', database: '' })

    delete profile.driverOpts.database
    expect(c.getDatabase()).toBeNull()
  })

  it('the base class refuses the per-type operations', async () => {
    const c = new Connector({ name: 'x', driverOpts: {} })
    expect(() => c.getDatabase()).toThrow('getDatabase not implemented')
    expect(() => c.setDatabase('d')).toThrow('setDatabase not implemented')
    await expect(c.loadDatabases()).rejects.toThrow('loadDatabases not implemented')
    await expect(c.loadTables()).rejects.toThrow('loadTables not implemented')
  })
})

describe('PageQueryResult', () => {
  it.each([
    ['0', 0],
    [' 12 ', 12],
    ['1.25', 1.25],
    [7, 7],
    ['', null],
    ['12a', null],
    [null, null],
    [undefined, null],
    ['Infinity', null],
  ])('count %j becomes %j', (value, expected) => {
    const r = new PageQueryResult({ num_rows: value, elapsed_ms: value })
    expect(r.numRows).toBe(expected)
    expect(r.elapsed_ms).toBe(expected)
  })

  it('absent lists become empty lists', () => {
    const r = new PageQueryResult({ num_rows: '0', rows: null })
    expect(r.rows).toEqual([])
    expect(r.fields).toEqual([])
  })
})

describe('catalogue queries', () => {
  const reply = (fields, rows) => ({ elapsed_ms: '1', num_rows: String(rows.length), fields, rows })

  it('MySQL lists databases and tables of the quoted current database', async () => {
    const c = new MysqlConnector(mysqlProfile({ driverOpts: { database: 'we`ird' } }))
    vi.mocked(invoke).mockResolvedValueOnce(reply(['Database'], [{ Database: 'a' }, { Database: 'b' }]))
    await expect(c.loadDatabases()).resolves.toEqual(['a', 'b'])
    expect(invoke).toHaveBeenLastCalledWith('adapter_query', {
      query: 'SHOW DATABASES;',
      database: 'we`ird',
    })

    vi.mocked(invoke).mockResolvedValueOnce(reply(['T'], [{ T: 't1' }]))
    await expect(c.loadTables()).resolves.toEqual(['t1'])
    expect(vi.mocked(invoke).mock.lastCall[1].query).toBe('SHOW TABLES IN `we``ird`;')

    vi.mocked(invoke).mockRejectedValueOnce({ error: 'boom' })
    await expect(c.loadDatabases()).rejects.toEqual({ error: 'boom' })
  })

  it('MySQL sends nothing for tables without a database', async () => {
    for (const database of [undefined, null, '']) {
      const c = new MysqlConnector(mysqlProfile({ driverOpts: { database } }))
      await expect(c.loadTables()).resolves.toBeUndefined()
    }
    expect(invoke).not.toHaveBeenCalled()
  })

  it('SQLite lists database names and never fails', async () => {
    const c = new SqliteConnector({ name: 's', driverName: 'SQLite', driverOpts: {} })
    vi.mocked(invoke).mockResolvedValueOnce(
      reply(['seq', 'name', 'file'], [
        { seq: 0, name: 'main', file: '' },
        { seq: 1, name: '', file: '' },
        { seq: 2, name: null, file: '' },
      ]),
    )
    await expect(c.loadDatabases()).resolves.toEqual(['main'])
    expect(vi.mocked(invoke).mock.lastCall[1]).toEqual({ query: 'PRAGMA database_list', database: null })
    vi.mocked(invoke).mockRejectedValueOnce({ error: 'x' })
    await expect(c.loadDatabases()).resolves.toEqual([])
  })

  it('SQLite tries both catalogue names and takes one that answers with columns', async () => {
    const c = new SqliteConnector({ name: 's', driverName: 'SQLite', driverOpts: {} })
    vi.mocked(invoke).mockImplementation(async (_cmd, { query }) => {
      if (query.includes('sqlite_schema')) throw { error: 'no such table: sqlite_schema' }
      return reply(['name'], [{ name: 'users' }, { name: 'v_users' }])
    })
    await expect(c.loadTables()).resolves.toEqual(['users', 'v_users'])
    expect(vi.mocked(invoke).mock.calls.map((call) => call[1].query)).toEqual([
      'SELECT name FROM sqlite_schema WHERE type IN("table", "view") AND name NOT LIKE "sqlite_%"',
      'SELECT name FROM sqlite_master WHERE type IN("table", "view") AND name NOT LIKE "sqlite_%"',
    ])
  })

  it('SQLite gives an empty table list when no attempt answers with columns', async () => {
    const c = new SqliteConnector({ name: 's', driverName: 'SQLite', driverOpts: {} })
    vi.mocked(invoke).mockImplementation(async () => reply([], []))
    await expect(c.loadTables()).resolves.toEqual([])
    vi.mocked(invoke).mockRejectedValue({ error: 'x' })
    await expect(c.loadTables()).resolves.toEqual([])
  })
})
