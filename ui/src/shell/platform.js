import { shellInfo } from '@/bridge'

export let isMacOS = false

// Read once at page start; the shell's object never changes afterwards.
export function readPlatform() {
  try {
    isMacOS = shellInfo().platform === 'macos'
  } catch (error) {
    console.error('Error determining platform:', error)
    isMacOS = false
  }
  return isMacOS
}
