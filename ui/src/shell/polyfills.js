// Older web views lack these two; install them only where missing.

export function arrayAt(index) {
  if (typeof index !== 'number') throw new TypeError('index must be a number')
  const position = index < 0 ? this.length + index : index
  return this[position]
}

export function jsonClone(value) {
  return JSON.parse(JSON.stringify(value))
}

export function installPolyfills(global = globalThis) {
  if (typeof global.Array.prototype.at !== 'function') {
    Object.defineProperty(global.Array.prototype, 'at', {
      value: arrayAt,
      writable: true,
      configurable: true,
    })
  }
  if (typeof global.structuredClone !== 'function') {
    global.structuredClone = jsonClone
  }
}
