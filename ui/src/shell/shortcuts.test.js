import { afterEach, describe, expect, it, vi } from 'vitest'
import { Shortcut, createShortcuts, handleKeyDown, shortcuts } from './shortcuts'

function keyEvent(key, mods = {}) {
  return {
    key,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    ...mods,
    stopPropagation: vi.fn(),
    preventDefault: vi.fn(),
  }
}

function firstMatch(event) {
  return Object.keys(shortcuts).find((name) => shortcuts[name].matchesEvent(event))
}

afterEach(() => createShortcuts(false))

describe('shortcut registry', () => {
  it('holds the eleven entries in search order', () => {
    expect(Object.keys(createShortcuts(false))).toEqual([
      'newTab', 'prevTab', 'nextTab', 'closeWindow', 'closeTab', 'filterTables',
      'selectDatabase', 'runQuery', 'addCursorAtNextItem', 'addCursorAtPrevItem',
      'addCursorsAtSelectedLines',
    ])
  })

  const table = [
    // [macOS, key, modifiers, entry or undefined]
    [true, 't', { metaKey: true }, 'newTab'],
    [true, 'T', { metaKey: true }, 'newTab'],
    [true, 't', { ctrlKey: true }, undefined],
    [true, 'T', { metaKey: true, shiftKey: true }, undefined],
    [true, 'W', { metaKey: true, shiftKey: true }, 'closeWindow'],
    [true, 'w', { metaKey: true }, 'closeTab'],
    [true, 'ArrowLeft', { metaKey: true, altKey: true }, 'prevTab'],
    [true, 'ArrowRight', { metaKey: true, altKey: true }, 'nextTab'],
    [true, 'Enter', { metaKey: true }, 'runQuery'],
    [true, 'I', { altKey: true, shiftKey: true }, 'addCursorsAtSelectedLines'],
    [false, 't', { ctrlKey: true }, 'newTab'],
    [false, 't', { metaKey: true }, undefined],
    [false, 'k', { ctrlKey: true }, 'selectDatabase'],
    [false, 'j', { ctrlKey: true }, 'filterTables'],
    [false, 'D', { ctrlKey: true, shiftKey: true }, 'addCursorAtPrevItem'],
    [false, 'd', { ctrlKey: true }, 'addCursorAtNextItem'],
    [false, 'd', { ctrlKey: true, altKey: true }, undefined],
    [false, 'Tab', { ctrlKey: true }, undefined],
  ]
  it.each(table)('macOS=%s %s %o matches %s', (mac, key, mods, expected) => {
    createShortcuts(mac)
    expect(firstMatch(keyEvent(key, mods))).toBe(expected)
  })

  it('formats keys for the editor', () => {
    createShortcuts(true)
    expect(shortcuts.runQuery.formatForAce()).toEqual({ win: 'Ctrl-Enter', mac: 'Command-Enter' })
    expect(shortcuts.addCursorAtPrevItem.formatForAce()).toEqual({
      win: 'Ctrl-Shift-D',
      mac: 'Command-Shift-D',
    })
    expect(shortcuts.addCursorsAtSelectedLines.formatForAce()).toEqual({
      win: 'Alt-Shift-I',
      mac: 'Alt-Shift-I',
    })
    expect(new Shortcut(['Control', 'Shift', 'K']).formatForAce()).toEqual({
      win: 'Ctrl-Shift-K',
      mac: 'Ctrl-Shift-K',
    })
  })

  it('a later key token replaces an earlier one; other modifiers are exact', () => {
    const s = new Shortcut(['Cmd', 'A', 'B'])
    expect(s.withCmd).toBe(true)
    expect(s.matchesEvent(keyEvent('b', { metaKey: true }))).toBe(true)
    expect(s.matchesEvent(keyEvent('a', { metaKey: true }))).toBe(false)
    expect(s.matchesEvent(keyEvent('b', { metaKey: true, ctrlKey: true }))).toBe(false)
    expect(new Shortcut(['Shift']).matchesEvent(keyEvent('Shift', { shiftKey: true }))).toBe(false)
  })
})

describe('key handler', () => {
  it('runs the first matching handler and swallows the key', () => {
    createShortcuts(false)
    const handler = vi.fn()
    shortcuts.closeWindow.register(handler)
    const event = keyEvent('W', { ctrlKey: true, shiftKey: true })
    handleKeyDown(event)
    expect(handler).toHaveBeenCalledOnce()
    expect(event.preventDefault).toHaveBeenCalled()
    expect(event.stopPropagation).toHaveBeenCalled()
  })

  it('swallows a matching key without a handler and lets others through', () => {
    createShortcuts(false)
    const tab = vi.fn()
    shortcuts.newTab.register(tab)
    shortcuts.newTab.unregister()
    const swallowed = keyEvent('t', { ctrlKey: true })
    handleKeyDown(swallowed)
    expect(tab).not.toHaveBeenCalled()
    expect(swallowed.preventDefault).toHaveBeenCalled()

    const passed = keyEvent('t', { ctrlKey: true, shiftKey: true })
    handleKeyDown(passed)
    expect(passed.preventDefault).not.toHaveBeenCalled()
    expect(passed.stopPropagation).not.toHaveBeenCalled()
  })
})
