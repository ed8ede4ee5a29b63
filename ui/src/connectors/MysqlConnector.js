import { DatabaseConnector, firstColumn } from './Connector'

export function quoteIdentifier(name) {
  return '`' + String(name).replaceAll('`', '``') + '`'
}

export class MysqlConnector extends DatabaseConnector {
  async loadDatabases() {
    const result = await this.query('SHOW DATABASES;')
    return result.rows.map(firstColumn)
  }

  async loadTables() {
    const database = this.getDatabase()
    if (database === null || database === '') return undefined
    const result = await this.query(`SHOW TABLES IN ${quoteIdentifier(database)};`)
    return result.rows.map(firstColumn)
  }
}
