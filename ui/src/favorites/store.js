import { defineStore } from 'pinia'
import { ref, toRaw } from 'vue'
import { DEFAULT_CONNECTION_COLOR } from '@/connectors'
import { showError, showSuccess } from '@/shell/snack'
import {
  EncryptionKeyError,
  keepUnreadableFile,
  readFavoritesFile,
  readFavoritesFileForWrite,
  writeFavoritesFile,
} from './profileFile'

export function newProfile() {
  return {
    id: null,
    name: '',
    color: DEFAULT_CONNECTION_COLOR,
    canSsh: true,
    useSsh: false,
    sshOpts: { user: '', host: '', port: 22, password: '', keyfile: null },
    driverName: null,
    driverOpts: {},
  }
}

// Older files named profiles by `label` or `title`. The list prefers `label`, while a connection's
// own name (Connector's `name`, which titles the window) prefers `title`: two rules on purpose,
// so they are kept apart.
export function getFavoriteName(profile) {
  return profile.name ?? profile.label ?? profile.title
}

function uuid() {
  return globalThis.crypto.randomUUID()
}

const textOf = (entry) => JSON.stringify(entry)
const hasId = (id) => id !== null && id !== undefined

// Where the entry a change was made on stands in `list`: the same object; else the one entry
// with its id; else, among the entries with its id (all entries when it has none), those whose
// content is what the file held when the user chose it, counted as the file counted them then
// (the second of two alike stays the second), else the nearest to its place; else, when it has
// an id, the entry with that id nearest its place. -1 when none is left. `target` is
// { entry, id, seen }, `seen` as in the store's `fileView`; `skip` leaves indexes out.
function locate(list, target, skip = () => false) {
  const raw = toRaw(target.entry)
  if (raw) {
    const same = list.findIndex((entry) => toRaw(entry) === raw)
    if (same >= 0) return same
  }
  const { id, seen } = target
  const keyed = hasId(id)
  const candidates = []
  list.forEach((entry, at) => {
    if (!keyed || entry.id === id) candidates.push(at)
  })
  const free = (indexes) => indexes.filter((at) => !skip(at))
  if (keyed && free(candidates).length === 1) return free(candidates)[0]
  const place = seen?.at ?? 0
  const nearest = (indexes) =>
    free(indexes).reduce((best, at) => (best < 0 || Math.abs(at - place) < Math.abs(best - place) ? at : best), -1)
  const alike = seen ? candidates.filter((at) => textOf(list[at]) === seen.text) : []
  const counted = alike[seen?.nth]
  if (counted !== undefined && !skip(counted)) return counted
  if (free(alike).length) return nearest(alike)
  return keyed ? nearest(candidates) : -1
}

function ignore() {}

export const useFavoritesStore = defineStore('favorites', () => {
  const selection = ref(newProfile())
  const favorites = ref([])

  // Every write starts from the file as it is now, so that one window never drops what another
  // saved: it reads the file, puts this page's changes on that list, and writes it. The page's
  // reads and writes of the file run one after another, in the order asked (`serially`).
  //
  // `fileView`: for each entry object this page has seen in the file, what the file said of it
  // at the last read or write: { id, at (its place), text (its content as JSON), nth (how many
  // entries alike came before it) }. A change finds its entry again by it in a list read anew,
  // and an entry whose content now differs from it was edited in place.
  // `pending`: the changes the file does not hold yet, oldest first; each is applied at once to
  // the list shown and again to every list read from the file until a write takes it.
  const fileView = new WeakMap()
  let pending = []
  let queue = Promise.resolve()

  function serially(job) {
    const run = queue.then(job)
    queue = run.then(ignore, ignore)
    return run
  }

  function targetOf(entry) {
    const seen = fileView.get(toRaw(entry))
    return { entry, id: seen ? seen.id : entry.id, seen }
  }

  function noteFile(list, texts = list.map(textOf)) {
    const counts = new Map()
    list.forEach((entry, at) => {
      const nth = counts.get(texts[at]) ?? 0
      counts.set(texts[at], nth + 1)
      fileView.set(toRaw(entry), { id: entry.id, at, text: texts[at], nth })
    })
  }

  // `fresh`, just read, with this page's entry objects in the places of the entries they stand
  // for: an entry the file holds as this page saw it, or one edited here in place (those edits go
  // out with the next write, whatever action makes it). An entry another window changed and
  // this page did not stays as that window wrote it; one it deleted stays deleted.
  function withOwnEntries(fresh) {
    const next = [...fresh]
    const taken = new Set()
    for (const entry of favorites.value) {
      const seen = fileView.get(toRaw(entry))
      if (!seen) continue
      const at = locate(fresh, { entry: null, id: seen.id, seen }, (i) => taken.has(i))
      if (at < 0) continue
      taken.add(at)
      const theirs = textOf(fresh[at])
      if (theirs !== seen.text && textOf(entry) === seen.text) continue
      next[at] = entry
      fileView.set(toRaw(entry), fileView.get(toRaw(fresh[at])))
    }
    return next
  }

  const withPending = (list) => pending.reduce((changed, change) => change.apply(changed), list)

  // Shows `next` and writes it; answers the changes the file took with it, or null when it took
  // nothing. Runs without a pause up to the write, so a change asked for meanwhile is in `next`
  // or comes after it.
  async function writeList(next) {
    const taken = pending.length
    favorites.value = next
    const writing = writeFavoritesFile(next)
    const texts = next.map(textOf)
    try {
      await writing
    } catch (error) {
      showError(String(error))
      return null
    }
    noteFile(next, texts)
    const done = pending.slice(0, taken)
    pending = pending.slice(taken)
    for (const change of done) change.written?.()
    return done
  }

  // "Saved" follows a write that took a save, or a change the file had refused before.
  const announces = (done) => done.some((change) => change.saved || change.refused)

  // The write of a change already applied to the list shown. Reports its failures and answers
  // null for them; else { done, kept }: the changes written, and the name of the copy of an
  // unreadable file kept on the way (or null).
  async function writeForChange() {
    let found
    try {
      found = await readFavoritesFileForWrite()
    } catch (error) {
      showError(
        error instanceof EncryptionKeyError
          ? String(error)
          : `The profile file could not be read and was left as it was: ${String(error)}`,
      )
      return null
    }
    let kept = null
    let next
    if (found.holds === 'list') {
      noteFile(found.list)
      next = withPending(withOwnEntries(found.list))
    } else {
      if (found.holds === 'unreadable') {
        try {
          kept = await keepUnreadableFile(found.text)
        } catch (error) {
          showError(`The unreadable profile file could not be kept and was left as it was: ${String(error)}`)
          return null
        }
      }
      // Nothing in the file to start from: the list shown is the last one read with every change since.
      next = [...favorites.value]
    }
    const done = await writeList(next)
    return done && { done, kept }
  }

  async function commit(change) {
    favorites.value = change.apply(favorites.value)
    pending.push(change)
    const outcome = await serially(writeForChange)
    if (!outcome) {
      change.refused = true
      return
    }
    const saved = announces(outcome.done)
    if (outcome.kept) showSuccess(`${saved ? 'Saved. ' : ''}The unreadable profile file was kept as ${outcome.kept}`)
    else if (saved) showSuccess('Saved')
  }

  function setDefaultSelection() {
    selection.value = newProfile()
  }

  function setSelection(profile) {
    if (profile.driverName === 'SQLite') profile.canSsh = false
    selection.value = profile
  }

  // A read replaces the list shown, in-place edits included; changes the file refused are put
  // on it and written at once.
  function loadFavorites() {
    return serially(async () => {
      let list
      try {
        list = await readFavoritesFile()
      } catch (error) {
        showError(error)
        return
      }
      noteFile(list)
      if (!pending.length) {
        favorites.value = list
        return
      }
      const done = await writeList(withPending(list))
      if (done && announces(done)) showSuccess('Saved')
    })
  }

  async function saveFavorite(profile) {
    let change
    if (hasId(profile.id)) {
      const copy = { ...profile }
      const target = targetOf(profile)
      change = {
        saved: true,
        // An entry another window deleted comes back at the end rather than vanishing.
        apply: (list) => {
          const at = locate(list, target)
          return at < 0 ? [...list, copy] : list.map((entry, i) => (i === at ? copy : entry))
        },
        // The form goes on editing `profile`: its next save is made on the entry just written.
        written: () => fileView.set(toRaw(profile), fileView.get(toRaw(copy))),
      }
    } else {
      const saved = { ...profile, id: uuid() }
      change = { saved: true, apply: (list) => [...list, saved] }
      selection.value = saved
    }
    await commit(change)
  }

  async function dupeFavorite(profile) {
    const copy = { ...profile, id: uuid(), name: `${getFavoriteName(profile) ?? ''} - Copy` }
    if (profile.sshOpts) copy.sshOpts = { ...profile.sshOpts }
    if (profile.driverOpts) copy.driverOpts = { ...profile.driverOpts }
    const target = targetOf(profile)
    await commit({
      apply: (list) => {
        const at = locate(list, target)
        const next = [...list]
        next.splice(at < 0 ? next.length : at + 1, 0, copy)
        return next
      },
    })
  }

  async function deleteFavorite(profile) {
    if (selection.value.id === profile.id) setDefaultSelection()
    const target = targetOf(profile)
    await commit({
      apply: (list) => {
        const at = locate(list, target)
        return at < 0 ? list : list.filter((_, i) => i !== at)
      },
    })
  }

  return {
    selection,
    favorites,
    loadFavorites,
    saveFavorite,
    setDefaultSelection,
    setSelection,
    dupeFavorite,
    deleteFavorite,
    getFavoriteName,
  }
})
