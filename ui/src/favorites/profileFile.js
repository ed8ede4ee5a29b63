import { fs, invoke } from '@/bridge'

export const PROFILE_FOLDER = 'data'
export const PROFILE_FILE = 'data/favorites.json'

const ENVELOPE = /^\{"iv":"([a-z0-9]+)","hmac":"([a-z0-9]+)","ciphertext":"([a-z0-9]+)"\}$/
const KEY_TEXT = /^[0-9a-f]{64}$/
const IV_BYTES = 16

// The raw key and the two imported forms, kept for the life of the page once a
// fetch has succeeded; a failed fetch keeps nothing, so the next need asks again.
let fileKey = null
let cryptoKeys = null

export function bytesToHex(bytes) {
  let hex = ''
  for (const byte of new Uint8Array(bytes)) hex += byte.toString(16).padStart(2, '0')
  return hex
}

export function hexToBytes(hex) {
  if (hex.length % 2 !== 0 || !/^[0-9a-f]*$/.test(hex)) {
    throw new Error('The profile file is damaged: a value is not valid hex.')
  }
  const bytes = new Uint8Array(hex.length / 2)
  for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16)
  return bytes
}

// A key of the wrong form: a problem of the credential store's item, not of the file.
export class EncryptionKeyError extends Error {}

export async function getEncryptionKey() {
  if (fileKey) return fileKey
  const reply = await invoke('fetch_key', {})
  if (typeof reply !== 'string' || !KEY_TEXT.test(reply)) {
    throw new EncryptionKeyError('Failed to load encryption key!')
  }
  fileKey = hexToBytes(reply)
  return fileKey
}

async function getCryptoKeys() {
  const raw = await getEncryptionKey()
  if (!cryptoKeys) {
    const subtle = globalThis.crypto.subtle
    const [aes, hmac] = await Promise.all([
      subtle.importKey('raw', raw, { name: 'AES-CBC' }, false, ['encrypt', 'decrypt']),
      subtle.importKey('raw', raw, { name: 'HMAC', hash: 'SHA-256' }, false, ['sign', 'verify']),
    ])
    cryptoKeys = { aes, hmac }
  }
  return cryptoKeys
}

// The list is taken as it stands when this is called: edits made while the write runs wait for
// the next one.
export async function writeFavoritesFile(list) {
  const plaintext = new TextEncoder().encode(JSON.stringify(list))
  if (!(await fs.exists(PROFILE_FOLDER))) await fs.mkdir(PROFILE_FOLDER, true)
  const { aes, hmac } = await getCryptoKeys()
  const subtle = globalThis.crypto.subtle
  const iv = globalThis.crypto.getRandomValues(new Uint8Array(IV_BYTES))
  const ciphertext = await subtle.encrypt({ name: 'AES-CBC', iv }, aes, plaintext)
  const mac = await subtle.sign('HMAC', hmac, ciphertext)
  const envelope = JSON.stringify({
    iv: bytesToHex(iv),
    hmac: bytesToHex(mac),
    ciphertext: bytesToHex(ciphertext),
  })
  await fs.writeTextFile(PROFILE_FILE, envelope)
}

async function openEnvelope({ aes, hmac }, ivHex, macHex, ciphertextHex) {
  const iv = hexToBytes(ivHex)
  const mac = hexToBytes(macHex)
  const ciphertext = hexToBytes(ciphertextHex)
  if (iv.length !== IV_BYTES) throw new Error('The profile file is damaged: the IV is not 16 bytes.')
  const subtle = globalThis.crypto.subtle
  // Checked before anything is decrypted; verify compares in constant time.
  if (!(await subtle.verify('HMAC', hmac, mac, ciphertext))) {
    throw new Error('The profile file is damaged: its authentication code does not match.')
  }
  const plaintext = await subtle.decrypt({ name: 'AES-CBC', iv }, aes, ciphertext)
  return JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(plaintext))
}

const isRecord = (value) => typeof value === 'object' && value !== null && !Array.isArray(value)

function requireList(value) {
  if (!Array.isArray(value) || !value.every(isRecord)) throw new Error('The profile file does not hold a list of profiles.')
  return value
}

// What the file holds: `{ list }`; `{ list, plain: true }` for a plain list of an older file;
// `{ text, error }` for a file that no key this page can get will ever read; `{ missing: true }`.
// A failure that may pass (the credential store, the file service) or a key of the wrong form
// rejects instead, since it says nothing about the file.
async function inspectFile() {
  if (!(await fs.exists(PROFILE_FILE))) return { missing: true }
  const text = await fs.readTextFile(PROFILE_FILE)
  const envelope = ENVELOPE.exec(text)
  if (envelope) {
    // The key first: a credential-store failure is reported as such, whatever the file holds.
    const keys = await getCryptoKeys()
    try {
      return { list: requireList(await openEnvelope(keys, envelope[1], envelope[2], envelope[3])) }
    } catch (error) {
      return { text, error }
    }
  }
  try {
    return { list: requireList(JSON.parse(text)), plain: true }
  } catch (error) {
    return { text, error }
  }
}

export async function readFavoritesFile() {
  const found = await inspectFile()
  if (found.missing) return []
  if (found.error) throw found.error
  // A plain list from an older file: take it and store it encrypted at once.
  if (found.plain) await writeFavoritesFile(found.list)
  return found.list
}

const BLANK = /^[ \t\n\r]*$/

// The read a write starts from. `{ holds: 'list', list }`; `{ holds: 'nothing' }` for a missing,
// empty or white-space-only file, which has no profiles to lose; `{ holds: 'unreadable', text }`
// for a file that must be kept before it is replaced. Rejects as `inspectFile` does.
export async function readFavoritesFileForWrite() {
  const found = await inspectFile()
  if (found.missing) return { holds: 'nothing' }
  if (found.error) {
    if (BLANK.test(found.text)) return { holds: 'nothing' }
    // The write that replaces it needs the key: without one, not even the copy may be written.
    await getEncryptionKey()
    return { holds: 'unreadable', text: found.text }
  }
  // A plain list needs no rewrite of its own: the write that asked for it follows.
  return { holds: 'list', list: found.list }
}

// "2025-01-31T12-30-45Z": the time in UTC, without the colons some file systems refuse.
function stamp(date) {
  return date.toISOString().replace(/\.\d+Z$/, 'Z').replaceAll(':', '-')
}

// The last copy this page kept: { text, path }.
let lastKept = null

// Keeps `text`, the unreadable file's whole content, beside it under a name of its own, never
// over an earlier copy, and answers that name. The text is the file's bytes: the file service
// reads and writes UTF-8, and a file that is not UTF-8 never gets this far.
export async function keepUnreadableFile(text) {
  // A write that failed after the copy was made leaves the same bytes behind: one copy of them is enough.
  if (lastKept?.text === text && (await fs.exists(lastKept.path))) return lastKept.path
  const base = `${PROFILE_FOLDER}/favorites-unreadable-${stamp(new Date())}`
  let path = `${base}.json`
  for (let n = 2; await fs.exists(path); n++) path = `${base}-${n}.json`
  await fs.writeTextFile(path, text)
  lastKept = { text, path }
  return path
}
