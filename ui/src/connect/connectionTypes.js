import { markRaw } from 'vue'
import { MysqlConnector, SqliteConnector } from '@/connectors'
import MysqlFieldset from './MysqlFieldset.vue'
import SqliteFieldset from './SqliteFieldset.vue'

export const connectionTypes = [
  { label: 'MySQL', connector: MysqlConnector, fieldset: markRaw(MysqlFieldset) },
  { label: 'SQLite', connector: SqliteConnector, fieldset: markRaw(SqliteFieldset) },
]

export function findConnectionType(driverName) {
  return connectionTypes.find((type) => type.label === driverName)
}
