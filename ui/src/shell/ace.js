import ace from 'ace-builds/src-min-noconflict/ace'
import modeMysqlUrl from 'ace-builds/src-min-noconflict/mode-mysql.js?url'
import themeDayUrl from 'ace-builds/src-min-noconflict/theme-cloud9_day.js?url'
import themeNightUrl from 'ace-builds/src-min-noconflict/theme-cloud9_night.js?url'

// The editor loads its MySQL mode and both themes on demand from these page files.
ace.config.setModuleUrl('ace/mode/mysql', modeMysqlUrl)
ace.config.setModuleUrl('ace/theme/cloud9_day', themeDayUrl)
ace.config.setModuleUrl('ace/theme/cloud9_night', themeNightUrl)

export default ace
