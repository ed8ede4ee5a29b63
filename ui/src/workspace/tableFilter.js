/**
 * A predicate over table names for the sidebar's filter text: a case-insensitive regular expression that may
 * match anywhere. A text that is not yet a valid pattern (the user is half-way through typing "(") is matched
 * literally, so the list never goes blank or throws while typing.
 */
export function tableFilter(text) {
  if (!text) return () => true
  let pattern
  try {
    pattern = new RegExp(text, 'i')
  } catch {
    const literal = text.toLowerCase()
    return (name) => String(name).toLowerCase().includes(literal)
  }
  return (name) => pattern.test(String(name))
}
