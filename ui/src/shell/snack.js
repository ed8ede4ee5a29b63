import { ref } from 'vue'

export const snack = ref({ enabled: false, text: '', color: 'gray' })

export function resetSnack() {
  snack.value = { enabled: false, text: '', color: 'gray' }
}

export function showError(value) {
  snack.value = { color: 'red', enabled: true, text: value }
}

export function showSuccess(value) {
  snack.value = { color: 'green', enabled: true, text: value }
}

export function hideSnack() {
  snack.value = { ...snack.value, enabled: false }
}

export function displayText(value) {
  if (value === null || value === undefined) return ''
  if (typeof value === 'string') return value
  if (Array.isArray(value) || isPlainObject(value)) return JSON.stringify(value, null, 2)
  return String(value)
}

function isPlainObject(value) {
  if (typeof value !== 'object') return false
  const proto = Object.getPrototypeOf(value)
  return proto === Object.prototype || proto === null
}
