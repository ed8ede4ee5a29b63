import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { inApp, mountWithKit } from '../../test/kit'
import Snackbar from './Snackbar.vue'
import { displayText, hideSnack, showError, showSuccess, snack } from './snack'

let wrapper
const bar = () => document.querySelector('.snackbar .v-snackbar__wrapper')
const barText = () => document.querySelector('.snackbar--text')?.textContent

beforeEach(async () => {
  vi.useFakeTimers()
  showError('left over')
  wrapper = mountWithKit(inApp(Snackbar))
  await nextTick()
})

afterEach(() => {
  wrapper.unmount()
  vi.useRealTimers()
})

async function elapse(ms) {
  vi.advanceTimersByTime(ms)
  await nextTick()
}

describe('notification bar', () => {
  it('starts hidden and shows errors and successes in their colours', async () => {
    expect(snack.value.enabled).toBe(false)
    showError('boom')
    await nextTick()
    expect(barText()).toBe('boom ')
    expect(bar().getAttribute('style')).toMatch(/background-color: #f44336; color: #fff/)
    expect(snack.value).toEqual({ color: 'red', enabled: true, text: 'boom' })
    showSuccess('ok')
    await nextTick()
    expect(snack.value).toEqual({ color: 'green', enabled: true, text: 'ok' })
    expect(bar().getAttribute('style')).toMatch(/background-color: #4caf50; color: #fff/)
    hideSnack()
    expect(snack.value).toEqual({ color: 'green', enabled: false, text: 'ok' })
  })

  it('hides after 5000 ms counted from the first message', async () => {
    showError('first')
    await nextTick()
    await elapse(3000)
    showSuccess('second')
    await nextTick()
    expect(barText()).toBe('second ')
    await elapse(1999)
    expect(snack.value.enabled).toBe(true)
    await elapse(1)
    expect(snack.value.enabled).toBe(false)
  })

  it('stops the time while hovered and restarts it in full on leave', async () => {
    showError('hover me')
    await nextTick()
    await elapse(4000)
    bar().dispatchEvent(new Event('pointerenter'))
    await elapse(10_000)
    expect(snack.value.enabled).toBe(true)
    bar().dispatchEvent(new Event('pointerleave'))
    await elapse(4999)
    expect(snack.value.enabled).toBe(true)
    await elapse(1)
    expect(snack.value.enabled).toBe(false)
  })

  it('Dismiss hides the bar', async () => {
    showSuccess('bye')
    await nextTick()
    const dismiss = [...document.querySelectorAll('.snackbar .v-btn')].find((b) => b.textContent.trim() === 'Dismiss')
    dismiss.click()
    await nextTick()
    expect(snack.value).toEqual({ color: 'green', enabled: false, text: 'bye' })
  })
})

describe('display text', () => {
  it.each([
    ['text', 'as is', 'as is'],
    ['null', null, ''],
    ['absent', undefined, ''],
    ['object', { error: 'x' }, '{\n  "error": "x"\n}'],
    ['array', [1, 'a'], '[\n  1,\n  "a"\n]'],
    ['number', 42, '42'],
    ['error', new Error('bad'), 'Error: bad'],
    ['boolean', true, 'true'],
  ])('%s', (_name, value, expected) => {
    expect(displayText(value)).toBe(expected)
  })
})
