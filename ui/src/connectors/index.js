export { Connector, DEFAULT_CONNECTION_COLOR } from './Connector'
export { MysqlConnector, quoteIdentifier } from './MysqlConnector'
export { SqliteConnector } from './SqliteConnector'
export { PageQueryResult } from './PageQueryResult'
