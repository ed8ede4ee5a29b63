/**
 * The message of a failed call: the back end rejects with {error: message}, the desktop shell with a plain text.
 */
export function errorText(reason) {
  if (reason !== null && typeof reason === 'object' && reason.error !== undefined && reason.error !== null) {
    return String(reason.error)
  }
  return String(reason)
}
