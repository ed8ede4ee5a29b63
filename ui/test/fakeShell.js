// An in-memory stand-in for the shell's file service and fetch_key, for tests
// that mock '@/bridge'.
import { vi } from 'vitest'

export const KEY = '00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff'

export function createFakeShell() {
  const files = new Map()
  const folders = new Set()
  const shell = {
    files,
    folders,
    key: KEY,
    invoke: vi.fn(async (command) => {
      if (command === 'fetch_key') return shell.key
      throw `Command ${command} not found`
    }),
    fs: {
      exists: vi.fn(async (path) => files.has(path) || folders.has(path)),
      readTextFile: vi.fn(async (path) => {
        if (!files.has(path)) throw `failed to read ${path}`
        return files.get(path)
      }),
      writeTextFile: vi.fn(async (path, contents) => {
        files.set(path, contents)
        return null
      }),
      mkdir: vi.fn(async (path) => {
        folders.add(path)
        return null
      }),
    },
  }
  return shell
}
