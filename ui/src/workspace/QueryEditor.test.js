import { afterAll, describe, expect, it, vi } from 'vitest'
import ace from '@/shell/ace'
import { mountWithKit } from '../../test/kit'
import QueryEditor from './QueryEditor.vue'

// The page files are not served here; the mode and themes are only asked for.
const loadModule = vi.spyOn(ace.config, 'loadModule').mockImplementation(() => {})
afterAll(() => loadModule.mockRestore())

function mountEditor() {
  const wrapper = mountWithKit(QueryEditor, { props: { modelValue: '-- Run a query!' } })
  const editor = wrapper.vm.editor()
  const reported = () => wrapper.emitted('update:modelValue')?.map(([v]) => v) ?? []
  return { wrapper, editor, reported }
}

describe('QueryEditor', () => {
  it('reports nothing until the cursor moves, then the statement around it with its highlight', () => {
    const { wrapper, editor, reported } = mountEditor()
    expect(editor.getValue()).toBe('')
    expect(reported()).toEqual([])

    editor.session.setValue('SELECT 1;\nSELECT 2;')
    editor.moveCursorTo(1, 3)
    expect(reported().at(-1)).toBe('SELECT 2;')
    const highlights = () =>
      Object.values(editor.session.getMarkers(false)).filter((m) => m.clazz === 'ace_active-line')
    expect(highlights()).toHaveLength(1)
    expect(highlights()[0].type).toBe('text')

    editor.moveCursorTo(0, 9)
    expect(reported().at(-1)).toBe('SELECT 2;')
    editor.moveCursorTo(1, 9)
    expect(reported().at(-1)).toBe('')
    expect(highlights()).toHaveLength(0)
    wrapper.unmount()
  })

  it('reports the selection instead, without a highlight', () => {
    const { wrapper, editor, reported } = mountEditor()
    editor.session.setValue('SELECT 1; SELECT 2;')
    editor.selection.setSelectionRange({ start: { row: 0, column: 7 }, end: { row: 0, column: 8 } })
    expect(reported().at(-1)).toBe('1')
    expect(Object.values(editor.session.getMarkers(false)).some((m) => m.clazz === 'ace_active-line')).toBe(false)
    wrapper.unmount()
  })

  it('runs the current statement, or the owner text before the cursor moved', () => {
    const { wrapper, editor } = mountEditor()
    editor.execCommand('runQuery')
    editor.session.setValue('SELECT 7')
    editor.moveCursorTo(0, 3)
    editor.execCommand('runQuery')
    expect(wrapper.emitted('runSelected')).toEqual([['-- Run a query!'], ['SELECT 7']])
    wrapper.unmount()
  })

  it('binds the run and multi-cursor keys from the shortcuts and drops the removed commands', () => {
    const { wrapper, editor } = mountEditor()
    const commands = editor.commands
    const keysOf = (name) => commands.byName[name].bindKey
    expect(keysOf('runQuery')).toEqual({ win: 'Ctrl-Enter', mac: 'Command-Enter' })
    expect(keysOf('selectMoreAfter')).toEqual({ win: 'Ctrl-D', mac: 'Command-D' })
    expect(keysOf('selectMoreBefore')).toEqual({ win: 'Ctrl-Shift-D', mac: 'Command-Shift-D' })
    expect(keysOf('toggleSplitSelectionIntoLines')).toEqual({ win: 'Alt-Shift-I', mac: 'Alt-Shift-I' })
    for (const name of ['togglecomment', 'removeline', 'duplicateSelection', 'modeSelect', 'openCommandPalette']) {
      expect(commands.byName[name]).toBeUndefined()
    }
    expect(commands.findKeyCommand(1, 'd')?.name).toBe('selectMoreAfter')
    expect(commands.findKeyCommand(1, 'return')?.name).toBe('runQuery')
    expect(commands.findKeyCommand(1, '/')).toBeUndefined()
    for (const key of ['k', 'j', 't', 'w']) expect(commands.findKeyCommand(1, key)).toBeUndefined()
    expect(commands.findKeyCommand(1 | 2, 'right')).toBeUndefined()
    expect(editor.getOption('showPrintMargin')).toBe(false)
    expect(editor.getOption('highlightActiveLine')).toBe(false)
    const requested = loadModule.mock.calls.map(([what]) => what.join('/'))
    expect(requested).toContain('mode/ace/mode/mysql')
    expect(requested).toContain('theme/ace/theme/cloud9_day')
    wrapper.unmount()
  })

  it('splits a selection over three lines into one per line and joins them again', () => {
    const { wrapper, editor } = mountEditor()
    editor.session.setValue('a\nb\nc')
    editor.selectAll()
    editor.execCommand('toggleSplitSelectionIntoLines')
    expect(editor.selection.getAllRanges()).toHaveLength(3)
    editor.execCommand('toggleSplitSelectionIntoLines')
    expect(editor.selection.getAllRanges()).toHaveLength(1)
    wrapper.unmount()
  })
})
