import { describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { arrayAt, installPolyfills, jsonClone } from './polyfills'
import { chooseTheme } from './theme'
import ResizeHandle from './ResizeHandle.vue'

describe('fill-ins', () => {
  it('at counts from the end and refuses non-numbers', () => {
    const list = ['a', 'b', 'c']
    expect(arrayAt.call(list, 0)).toBe('a')
    expect(arrayAt.call(list, -1)).toBe('c')
    expect(arrayAt.call(list, 3)).toBeUndefined()
    expect(() => arrayAt.call(list, '1')).toThrow(new TypeError('index must be a number'))
  })

  it('structuredClone keeps only JSON values and is installed only where missing', () => {
    const value = { a: [1, { b: 'c' }], d: undefined }
    const copy = jsonClone(value)
    expect(copy).toEqual({ a: [1, { b: 'c' }] })
    expect(copy.a).not.toBe(value.a)

    const native = globalThis.structuredClone
    const fake = { Array: { prototype: {} }, structuredClone: undefined }
    installPolyfills(fake)
    expect(fake.structuredClone).toBe(jsonClone)
    expect(fake.Array.prototype.at).toBe(arrayAt)
    installPolyfills(globalThis)
    expect(globalThis.structuredClone).toBe(native)
  })
})

describe('theme', () => {
  it.each([
    [{ matchMedia: () => ({ matches: true }) }, 'dark'],
    [{ matchMedia: () => ({ matches: false }) }, 'light'],
    [{}, 'light'],
  ])('%#', (win, expected) => {
    expect(chooseTheme(win)).toBe(expected)
  })
})

describe('resize handle', () => {
  // The panel starts 100 px in and 50 px down the page, though its offsets (counted from an offset
  // parent further in, as the editor's below the tab strip) say 0.
  function setup(vertical, { scrollY = 0 } = {}) {
    const panel = document.createElement('div')
    document.body.appendChild(panel)
    Object.defineProperty(panel, 'offsetLeft', { value: 0 })
    Object.defineProperty(panel, 'offsetTop', { value: 0 })
    panel.getBoundingClientRect = () => ({ left: 100, top: 50 - scrollY, right: 400, bottom: 370, width: 300, height: 320 })
    Object.defineProperty(window, 'scrollY', { value: scrollY, configurable: true })
    Object.defineProperty(document.body, 'offsetWidth', { value: 1000, configurable: true })
    Object.defineProperty(document.body, 'offsetHeight', { value: 600, configurable: true })
    const wrapper = mount(ResizeHandle, {
      props: { target: panel, vertical, color: '#123456', thickness: 5 },
      attachTo: document.body,
    })
    return { panel, wrapper }
  }
  const move = (pageX, pageY) => {
    const event = new MouseEvent('mousemove', { bubbles: true })
    Object.defineProperty(event, 'pageX', { value: pageX })
    Object.defineProperty(event, 'pageY', { value: pageY })
    document.dispatchEvent(event)
  }

  it('a vertical handle sets width within the body and stops on mouse up', async () => {
    const { panel, wrapper } = setup(true)
    expect(wrapper.classes()).toEqual(['resize-handle', 'vertical'])
    expect(wrapper.attributes('style')).toMatch(/width: 5px; min-width: 5px; max-width: 5px/)
    expect(wrapper.attributes('style')).toMatch(/cursor: col-resize/)
    await wrapper.trigger('mousedown')
    move(400, 0)
    expect(panel.style.width).toBe('300px')
    expect(panel.style.minWidth).toBe('300px')
    move(895, 0) // limit is body width less the panel's start and the handle: 895
    move(50, 0) // before the panel's start
    expect(panel.style.width).toBe('300px')
    move(894, 0)
    expect(panel.style.width).toBe('794px')
    document.dispatchEvent(new MouseEvent('mouseup'))
    move(500, 0)
    expect(panel.style.width).toBe('794px')
    wrapper.unmount()
  })

  it.each([
    ['at the top of the page', 0],
    ['scrolled down', 40],
  ])('a horizontal handle sets height from where the panel starts on the page, %s', async (_, scrollY) => {
    const { panel, wrapper } = setup(false, { scrollY })
    expect(wrapper.attributes('style')).toMatch(/height: 5px; min-height: 5px; max-height: 5px/)
    await wrapper.trigger('mousedown')
    move(0, 250)
    expect(panel.style.height).toBe('200px')
    expect(panel.style.minHeight).toBe('200px')
    move(0, 545) // body height 600 less the start and the handle
    expect(panel.style.height).toBe('200px')
    move(0, 544)
    expect(panel.style.height).toBe('494px')
    wrapper.unmount()
  })
})

describe('platform', () => {
  it('reads the shell object once and falls back to not macOS', async () => {
    const { readPlatform } = await import('./platform')
    window.__MORVIK__ = { platform: 'macos', label: 'main' }
    expect(readPlatform()).toBe(true)
    window.__MORVIK__ = { platform: 'linux', label: 'main' }
    expect(readPlatform()).toBe(false)

    delete window.__MORVIK__
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(readPlatform()).toBe(false)
    expect(log.mock.calls[0][0]).toBe('Error determining platform:')
    log.mockRestore()
  })
})
