// What the benchmarks read of the app's web processes from Linux's /proc: which they are, their CPU time and
// their memory.
import { readdirSync, readFileSync } from 'node:fs'

// The WebKitWebProcess descendants of `root` (the name is cut to 15 characters in /proc).
export function findWebProcesses(root) {
  const children = new Map()
  const names = new Map()
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    let stat
    try {
      stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
    } catch {
      continue // ended meanwhile
    }
    const close = stat.lastIndexOf(')')
    const parent = Number(stat.slice(close + 2).split(' ')[1])
    names.set(Number(entry), stat.slice(stat.indexOf('(') + 1, close))
    if (!children.has(parent)) children.set(parent, [])
    children.get(parent).push(Number(entry))
  }
  const found = []
  const queue = [root]
  while (queue.length > 0) {
    const pid = queue.shift()
    for (const child of children.get(pid) ?? []) {
      if (names.get(child) === 'WebKitWebProces') found.push(child)
      queue.push(child)
    }
  }
  return found
}

// Nanoseconds on the CPU so far, summed over the process's threads.
export function processCpuNs(pid) {
  let sum = 0
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      sum += Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0])
    } catch {
      // a thread that ended meanwhile
    }
  }
  return sum
}

// Resident memory in MB: now (VmRSS) and the most the process ever held (VmHWM).
export function processMemoryMb(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8')
  const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(status)?.[1] ?? NaN)
  return { rss: kb('VmRSS') / 1024, peak: kb('VmHWM') / 1024 }
}
