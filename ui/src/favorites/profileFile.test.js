import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createFakeShell } from '../../test/fakeShell'

let shell
vi.mock('@/bridge', () => ({
  invoke: (...args) => shell.invoke(...args),
  fs: new Proxy({}, { get: (_, name) => (...args) => shell.fs[name](...args) }),
}))

let file
beforeEach(async () => {
  shell = createFakeShell()
  vi.resetModules()
  file = await import('./profileFile')
})

const PATH = 'data/favorites.json'
const profiles = [
  { id: '6f1c', name: 'prod', color: '#F44336', driverName: 'MySQL', driverOpts: { host: 'h', port: '3306' } },
  { id: '7a2d', name: 'Ünïcode ✓', driverName: 'SQLite', driverOpts: { filepath: ':memory:' } },
]

function fetchKeyCalls() {
  return shell.invoke.mock.calls.filter(([command]) => command === 'fetch_key').length
}

async function hmacHex(ciphertextHex) {
  const key = await crypto.subtle.importKey('raw', file.hexToBytes(shell.key), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign'])
  return file.bytesToHex(await crypto.subtle.sign('HMAC', key, file.hexToBytes(ciphertextHex)))
}

function flipDigit(hex, at) {
  return hex.slice(0, at) + (hex[at] === '0' ? '1' : '0') + hex.slice(at + 1)
}

describe('profile file', () => {
  it('without a file reads an empty list and fetches no key', async () => {
    await expect(file.readFavoritesFile()).resolves.toEqual([])
    expect(fetchKeyCalls()).toBe(0)
    expect(shell.fs.writeTextFile).not.toHaveBeenCalled()
  })

  it('writes a compact envelope, makes the folder, and reads it back', async () => {
    await file.writeFavoritesFile(profiles)
    expect(shell.fs.mkdir).toHaveBeenCalledWith('data', true)
    const text = shell.files.get(PATH)
    expect(text).toMatch(/^\{"iv":"[0-9a-f]{32}","hmac":"[0-9a-f]{64}","ciphertext":"([0-9a-f]{32})+"\}$/)

    // The ciphertext is the AES-256-CBC form of the compact list under the key.
    const { iv, ciphertext } = JSON.parse(text)
    const aes = await crypto.subtle.importKey('raw', file.hexToBytes(shell.key), 'AES-CBC', false, ['decrypt'])
    const plain = await crypto.subtle.decrypt({ name: 'AES-CBC', iv: file.hexToBytes(iv) }, aes, file.hexToBytes(ciphertext))
    expect(new TextDecoder().decode(plain)).toBe(JSON.stringify(profiles))

    await expect(file.readFavoritesFile()).resolves.toEqual(profiles)
    expect(fetchKeyCalls()).toBe(1)
  })

  it('uses a fresh IV for every write', async () => {
    await file.writeFavoritesFile(profiles)
    const first = JSON.parse(shell.files.get(PATH))
    await file.writeFavoritesFile(profiles)
    const second = JSON.parse(shell.files.get(PATH))
    expect(second.iv).not.toBe(first.iv)
    expect(second.ciphertext).not.toBe(first.ciphertext)
    expect(second.hmac).not.toBe(first.hmac)
    expect(shell.fs.mkdir).toHaveBeenCalledTimes(1)
  })

  it('rewrites a plain list encrypted at once', async () => {
    shell.files.set(PATH, JSON.stringify(profiles, null, 2))
    await expect(file.readFavoritesFile()).resolves.toEqual(profiles)
    expect(shell.files.get(PATH)).toMatch(/^\{"iv":"/)
    await expect(file.readFavoritesFile()).resolves.toEqual(profiles)
  })

  describe('an unreadable file fails the read and is left alone', () => {
    const cases = [
      ['a changed digit in the ciphertext', (e) => ({ ...e, ciphertext: flipDigit(e.ciphertext, 5) }), /authentication code/],
      ['a changed digit in the hmac', (e) => ({ ...e, hmac: flipDigit(e.hmac, 63) }), /authentication code/],
      ['a value that is not hex', (e) => ({ ...e, iv: 'zz' + e.iv.slice(2) }), /not valid hex/],
      ['an odd number of digits', (e) => ({ ...e, ciphertext: e.ciphertext + '0' }), /not valid hex/],
      ['a short IV', (e) => ({ ...e, iv: e.iv.slice(2) }), /IV is not 16 bytes/],
    ]
    it.each(cases)('%s', async (_name, tamper, message) => {
      await file.writeFavoritesFile(profiles)
      const damaged = JSON.stringify(tamper(JSON.parse(shell.files.get(PATH))))
      shell.files.set(PATH, damaged)
      shell.fs.writeTextFile.mockClear()
      await expect(file.readFavoritesFile()).rejects.toThrow(message)
      expect(shell.files.get(PATH)).toBe(damaged)
      expect(shell.fs.writeTextFile).not.toHaveBeenCalled()
    })

    it('authenticated bytes that do not decrypt to a list', async () => {
      // Valid HMAC over a ciphertext whose padding is wrong: decryption fails.
      const ciphertext = '00'.repeat(32)
      const envelope = { iv: '00'.repeat(16), hmac: await hmacHex(ciphertext), ciphertext }
      shell.files.set(PATH, JSON.stringify(envelope))
      await expect(file.readFavoritesFile()).rejects.toBeTruthy()
      expect(shell.fs.writeTextFile).not.toHaveBeenCalled()
    })

    it.each([
      ['an envelope followed by a line end', (text) => text + '\n'],
      ['an empty file', () => ''],
      ['text that is not JSON', () => 'not json'],
      ['JSON that is no list', () => '{"a":1}'],
      ['white space only', () => ' \n\t'],
      ['a list with an entry that is no profile', () => '[null,{"id":"1","name":"a"}]'],
      ['a list of lists', () => '[[]]'],
    ])('%s', async (_name, make) => {
      await file.writeFavoritesFile(profiles)
      const text = make(shell.files.get(PATH))
      shell.files.set(PATH, text)
      shell.fs.writeTextFile.mockClear()
      await expect(file.readFavoritesFile()).rejects.toBeInstanceOf(Error)
      expect(shell.files.get(PATH)).toBe(text)
      expect(shell.fs.writeTextFile).not.toHaveBeenCalled()
    })

    it('an empty file fails with the parser error', async () => {
      shell.files.set(PATH, '')
      await expect(file.readFavoritesFile()).rejects.toBeInstanceOf(SyntaxError)
    })
  })

  describe('what a write finds', () => {
    it.each([
      ['no file', () => shell.files.delete(PATH), { holds: 'nothing' }],
      ['an empty file', () => '', { holds: 'nothing' }],
      ['white space only', () => ' \r\n\t', { holds: 'nothing' }],
      ['an envelope', (text) => text, { holds: 'list', list: profiles }],
      ['a plain list, which it leaves for the write to replace', () => JSON.stringify(profiles), { holds: 'list', list: profiles }],
      ['a damaged envelope', (text) => text.slice(0, -2), 'unreadable'],
      ['an entry that is no profile', () => '[1]', 'unreadable'],
    ])('%s', async (_name, make, expected) => {
      await file.writeFavoritesFile(profiles)
      const text = make(shell.files.get(PATH))
      if (typeof text === 'string') shell.files.set(PATH, text)
      shell.fs.writeTextFile.mockClear()
      const found = await file.readFavoritesFileForWrite()
      expect(found).toEqual(expected === 'unreadable' ? { holds: 'unreadable', text } : expected)
      expect(shell.fs.writeTextFile).not.toHaveBeenCalled()
    })

    it.each([
      ['the credential store fails', () => shell.invoke.mockRejectedValueOnce('locked'), 'locked'],
      ['the file service fails', () => shell.fs.readTextFile.mockRejectedValueOnce('failed to read x'), 'failed to read x'],
    ])('rejects when %s, which says nothing about the file', async (_name, fail, reason) => {
      await file.writeFavoritesFile(profiles)
      vi.resetModules()
      file = await import('./profileFile')
      fail()
      await expect(file.readFavoritesFileForWrite()).rejects.toBe(reason)
    })

    it('keeps a text under a new name each time', async () => {
      const first = await file.keepUnreadableFile('one ✓')
      const second = await file.keepUnreadableFile('two')
      expect(first).toMatch(/^data\/favorites-unreadable-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\dZ(-\d+)?\.json$/)
      expect(second).not.toBe(first)
      expect([shell.files.get(first), shell.files.get(second)]).toEqual(['one ✓', 'two'])
    })
  })

  describe('the key', () => {
    it.each([
      ['upper case', 'A'.repeat(64)],
      ['too short', 'a'.repeat(63)],
      ['too long', 'a'.repeat(65)],
      ['a line end', 'a'.repeat(64) + '\n'],
      ['not hex', 'g'.repeat(64)],
      ['not a text', 42],
    ])('refuses a key that is %s and keeps nothing', async (_name, reply) => {
      shell.key = reply
      const refused = file.getEncryptionKey()
      await expect(refused).rejects.toThrow('Failed to load encryption key!')
      await expect(refused).rejects.toBeInstanceOf(file.EncryptionKeyError)
      await expect(file.writeFavoritesFile(profiles)).rejects.toThrow('Failed to load encryption key!')
      expect(shell.fs.writeTextFile).not.toHaveBeenCalled()
      expect(fetchKeyCalls()).toBe(2)
    })

    it('is fetched before the file is examined, so a store failure is reported as such', async () => {
      shell.files.set(PATH, JSON.stringify({ iv: 'zz'.repeat(16), hmac: '00'.repeat(32), ciphertext: '00'.repeat(16) }))
      shell.invoke.mockRejectedValueOnce('Cannot create an item in a locked collection')
      await expect(file.readFavoritesFile()).rejects.toBe('Cannot create an item in a locked collection')
    })

    it('passes the credential store message on and asks again next time', async () => {
      shell.invoke.mockRejectedValueOnce('Cannot create an item in a locked collection')
      await expect(file.getEncryptionKey()).rejects.toBe('Cannot create an item in a locked collection')
      const key = await file.getEncryptionKey()
      expect(file.bytesToHex(key)).toBe(shell.key)
      await file.getEncryptionKey()
      expect(fetchKeyCalls()).toBe(2)
    })
  })
})
