/*
 * The page's one road to the desktop shell.
 *
 * Every call is a POST of a JSON body to morvik://localhost/__ipc/<key>.
 * Status 200: success, the body is the JSON reply. Any other status: failure,
 * the body is the failure value (a JSON text for refusals and fetch_key
 * failures, {"error": "..."} for a back-end error); the returned promise
 * rejects with that value as it came.
 * An integer in a reply that a double cannot hold exactly arrives as a text of
 * its digits (replyJson.js).
 *
 * Page commands (keys are the command names):
 *   fetch_key            {}                              -> "64 hex digits"
 *   adapter_connect      {title, driverOpts, sshOpts}    -> true
 *   adapter_test         {driverOpts, sshOpts, ...}      -> "The connection test was a success!"
 *   adapter_query        {query, database}               -> {elapsed_ms, num_rows, fields, rows}
 *   adapter_disconnect   {}                              -> true
 *
 * Shell service commands. A relative `path` is taken from the application's
 * local-data folder; the shell refuses ".." components, a NUL character, and
 * any path that leads outside the file-access scope.
 *   fs:exists            {path}                          -> true | false
 *   fs:read_text_file    {path}                          -> the whole file as a UTF-8 text
 *   fs:write_text_file   {path, contents}                -> null  (replaces the file)
 *   fs:mkdir             {path, recursive}               -> null  (recursive: also make missing parents)
 *   dialog:open          {}                              -> the chosen file's absolute path | null when cancelled
 *   window:set_title     {label, title}                  -> null
 *   window:destroy       {label}                         -> null  (closes at once, no close request)
 *
 * Before any page script runs the shell defines a frozen window.__MORVIK__ =
 * {platform, label}: the operating-system name and this window's label.
 */

import { parseReply } from './replyJson'

const IPC_BASE = 'morvik://localhost/__ipc/'

async function readBody(response) {
  const text = await response.text()
  if (text === '') return null
  try {
    return parseReply(text)
  } catch {
    return text
  }
}

export async function invoke(command, args = {}) {
  const response = await fetch(IPC_BASE + command, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  })
  const body = await readBody(response)
  if (response.status !== 200) throw body
  return body
}

export function shellInfo() {
  return window.__MORVIK__
}

export function windowLabel() {
  return window.__MORVIK__?.label ?? 'main'
}

export const fs = {
  exists: (path) => invoke('fs:exists', { path }),
  readTextFile: (path) => invoke('fs:read_text_file', { path }),
  writeTextFile: (path, contents) => invoke('fs:write_text_file', { path, contents }),
  mkdir: (path, recursive = false) => invoke('fs:mkdir', { path, recursive }),
}

export function openFileDialog() {
  return invoke('dialog:open', {})
}

export function setWindowTitle(title) {
  return invoke('window:set_title', { label: windowLabel(), title })
}

export function destroyWindow() {
  return invoke('window:destroy', { label: windowLabel() })
}
