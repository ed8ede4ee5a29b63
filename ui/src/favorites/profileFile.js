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

export async function getEncryptionKey() {
  if (fileKey) return fileKey
  const reply = await invoke('fetch_key', {})
  if (typeof reply !== 'string' || !KEY_TEXT.test(reply)) {
    throw new Error('Failed to load encryption key!')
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

export async function writeFavoritesFile(list) {
  if (!(await fs.exists(PROFILE_FOLDER))) await fs.mkdir(PROFILE_FOLDER, true)
  const { aes, hmac } = await getCryptoKeys()
  const subtle = globalThis.crypto.subtle
  const iv = globalThis.crypto.getRandomValues(new Uint8Array(IV_BYTES))
  const plaintext = new TextEncoder().encode(JSON.stringify(list))
  const ciphertext = await subtle.encrypt({ name: 'AES-CBC', iv }, aes, plaintext)
  const mac = await subtle.sign('HMAC', hmac, ciphertext)
  const envelope = JSON.stringify({
    iv: bytesToHex(iv),
    hmac: bytesToHex(mac),
    ciphertext: bytesToHex(ciphertext),
  })
  await fs.writeTextFile(PROFILE_FILE, envelope)
}

async function openEnvelope(ivHex, macHex, ciphertextHex) {
  // The key first: a credential-store failure is reported as such, whatever the file holds.
  const { aes, hmac } = await getCryptoKeys()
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

function requireList(value) {
  if (!Array.isArray(value)) throw new Error('The profile file does not hold a list of profiles.')
  return value
}

// `emptyHoldsNothing`: an empty file reads as an empty list instead of failing to parse; for
// the read a write is based on, since an empty file has no profiles to lose.
export async function readFavoritesFile({ emptyHoldsNothing = false } = {}) {
  if (!(await fs.exists(PROFILE_FILE))) return []
  const text = await fs.readTextFile(PROFILE_FILE)
  if (emptyHoldsNothing && text === '') return []
  const envelope = ENVELOPE.exec(text)
  if (envelope) return requireList(await openEnvelope(envelope[1], envelope[2], envelope[3]))
  // A plain list from an older file: take it and store it encrypted at once.
  const list = requireList(JSON.parse(text))
  await writeFavoritesFile(list)
  return list
}
