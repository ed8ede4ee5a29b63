import { describe, expect, it } from 'vitest'
import { MAX_TABS, useTabs } from './tabs.js'

function workspace() {
  let n = 0
  const t = useTabs({ name: 'QueryTab' }, () => `id${++n}`)
  const titles = () => t.tabs.value.map((tab) => tab.title)
  const activeTitle = () => t.tabs.value.find((tab) => tab.id === t.active.value)?.title
  return { ...t, titles, activeTitle }
}

describe('query tabs', () => {
  it('starts with one active tab numbered 1', () => {
    const t = workspace()
    expect(t.titles()).toEqual(['Query 1'])
    expect(t.activeTitle()).toBe('Query 1')
  })

  it.each([
    ['the active middle tab', 'Query 2', 'id2', 'Query 3'],
    ['the active last tab', 'Query 3', 'id3', 'Query 2'],
    ['the last tab while the first is active', 'Query 1', 'id3', 'Query 2'],
    ['the active tab by shortcut', 'Query 2', undefined, 'Query 3'],
  ])('closing %s', (_, activeBefore, closeId, activeAfter) => {
    const t = workspace()
    t.open()
    t.open()
    t.active.value = t.tabs.value.find((tab) => tab.title === activeBefore).id
    t.close(closeId)
    expect(t.tabs.value).toHaveLength(2)
    expect(t.activeTitle()).toBe(activeAfter)
  })

  it('replaces the only tab with one under the next number', () => {
    const t = workspace()
    for (let i = 0; i < 3; i++) t.open()
    for (const id of ['id1', 'id2', 'id3']) t.close(id)
    expect(t.titles()).toEqual(['Query 4'])
    t.close()
    expect(t.titles()).toEqual(['Query 5'])
    expect(t.activeTitle()).toBe('Query 5')
  })

  it('ignores an unknown id', () => {
    const t = workspace()
    t.close('nope')
    expect(t.titles()).toEqual(['Query 1'])
  })

  it('wraps next and previous around the ends', () => {
    const t = workspace()
    t.open()
    t.open()
    t.next()
    expect(t.activeTitle()).toBe('Query 1')
    t.prev()
    expect(t.activeTitle()).toBe('Query 3')
    t.prev()
    expect(t.activeTitle()).toBe('Query 2')
  })

  it('opens no more than twenty tabs', () => {
    const t = workspace()
    for (let i = 0; i < MAX_TABS + 5; i++) t.open()
    expect(t.tabs.value).toHaveLength(20)
    expect(t.activeTitle()).toBe('Query 20')
    t.close()
    t.open()
    expect(t.titles().at(-1)).toBe('Query 21')
  })
})
