import { DatabaseConnector, firstColumn } from './Connector'

// Older SQLite calls the catalogue sqlite_master, newer also sqlite_schema.
const CATALOGUES = ['sqlite_schema', 'sqlite_master']

export class SqliteConnector extends DatabaseConnector {
  async loadDatabases() {
    try {
      const result = await this.query('PRAGMA database_list')
      return result.rows
        .map((row) => Object.values(row)[1])
        .filter((name) => name !== '' && name !== null && name !== undefined)
    } catch {
      return []
    }
  }

  async loadTables() {
    const attempt = async (catalogue) => {
      const result = await this.query(
        `SELECT name FROM ${catalogue} WHERE type IN("table", "view") AND name NOT LIKE "sqlite_%"`,
      )
      if (result.fields.length === 0) throw new Error('no columns')
      return result.rows.map(firstColumn)
    }
    try {
      return await Promise.any(CATALOGUES.map(attempt))
    } catch {
      return []
    }
  }
}
