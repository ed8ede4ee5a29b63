export class Shortcut {
  constructor(keyList, isMacOS = false) {
    this.keyList = keyList
    this.withCtrl = false
    this.withCmd = false
    this.withAlt = false
    this.withShift = false
    this.keyRegexp = undefined
    this.handler = null
    for (const token of keyList) {
      switch (token) {
        case 'CommandOrControl':
        case 'CmdOrControl':
          if (isMacOS) this.withCmd = true
          else this.withCtrl = true
          break
        case 'Control':
          this.withCtrl = true
          break
        case 'Command':
        case 'Cmd':
          this.withCmd = true
          break
        case 'Shift':
          this.withShift = true
          break
        case 'Alt':
          this.withAlt = true
          break
        default:
          this.keyRegexp = new RegExp(`^${escapeRegExp(token)}$`, 'i')
      }
    }
  }

  register(handler) {
    this.handler = handler
  }

  unregister() {
    this.handler = null
  }

  matchesEvent(event) {
    return (
      this.withCtrl === !!event.ctrlKey &&
      this.withCmd === !!event.metaKey &&
      this.withAlt === !!event.altKey &&
      this.withShift === !!event.shiftKey &&
      this.keyRegexp !== undefined &&
      this.keyRegexp.test(event.key ?? '')
    )
  }

  formatForAce() {
    const joined = this.keyList.join('-').replace('Control', 'Ctrl')
    return {
      win: joined.replace('CommandOrCtrl', 'Ctrl'),
      mac: joined.replace('CommandOrCtrl', 'Command'),
    }
  }
}

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
}

// The order is the order of the key handler's search.
const table = [
  ['newTab', ['CommandOrControl', 'T']],
  ['prevTab', ['CommandOrControl', 'Alt', 'ArrowLeft']],
  ['nextTab', ['CommandOrControl', 'Alt', 'ArrowRight']],
  ['closeWindow', ['CommandOrControl', 'Shift', 'W']],
  ['closeTab', ['CommandOrControl', 'W']],
  ['filterTables', ['CommandOrControl', 'J']],
  ['selectDatabase', ['CommandOrControl', 'K']],
  ['runQuery', ['CommandOrControl', 'Enter']],
  ['addCursorAtNextItem', ['CommandOrControl', 'D']],
  ['addCursorAtPrevItem', ['CommandOrControl', 'Shift', 'D']],
  ['addCursorsAtSelectedLines', ['Alt', 'Shift', 'I']],
]

// One registry per page. Its identity never changes, so modules may import it
// before the page start has read the platform; createShortcuts refills it.
export const shortcuts = {}

export function createShortcuts(isMacOS) {
  for (const name of Object.keys(shortcuts)) delete shortcuts[name]
  for (const [name, keys] of table) shortcuts[name] = new Shortcut(keys, isMacOS)
  return shortcuts
}

createShortcuts(false)

export function handleKeyDown(event) {
  for (const shortcut of Object.values(shortcuts)) {
    if (!shortcut.matchesEvent(event)) continue
    event.stopPropagation()
    event.preventDefault()
    if (shortcut.handler) shortcut.handler()
    return
  }
}

export function installKeyHandler(target = document) {
  target.addEventListener('keydown', handleKeyDown, false)
  return () => target.removeEventListener('keydown', handleKeyDown, false)
}
