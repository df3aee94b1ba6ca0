// A headless Wayland desktop for the end-to-end tests: sway with two outputs of
// different scales (1920x1080 at scale 1, 2560x1440 at scale 2 to its right), a
// virtual pointer and keyboard, and a private session bus, all in a runtime folder
// of its own. sway refuses to run as root, so it runs in a user namespace; clients
// of the test (the app, wl-paste) still reach it as root.
import { spawn, execFileSync } from 'node:child_process'
import { mkdtempSync, writeFileSync, readdirSync, rmSync, existsSync, mkdirSync, symlinkSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { BUILD, waitFor, stopChild, mergedEnv } from './harness.mjs'

const SWAY_CONFIG = `xwayland disable
focus_follows_mouse no
default_border none
output HEADLESS-1 resolution 1920x1080 position 0 0 scale 1
output HEADLESS-2 resolution 2560x1440 position 1920 0 scale 2
`

const BUS_CONFIG = (runtime) => `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${runtime}/bus</listen>
  <servicedir>${runtime}/services</servicedir>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`

/** Whether the packages the Wayland tests need are installed (`./x setup` installs them). */
/** The capture program's overlay windows on the layout. */
export const overlays = (desktop) => desktop.windows().filter((w) => w.name === 'Lumecta screen capture')

export const screenshots = (app) =>
  app.exec('quick', `return (window.__seenEvents || []).filter((e) => e.event === 'lumecta://screenshot').map((e) => e.payload.data_url)`)

export const firstScreenshot = async (app) => {
  const [dataUrl] = await waitFor(async () => {
    const seen = await screenshots(app)
    return seen.length ? seen : null
  }, { timeout: 20000, what: 'the screenshot event' })
  return dataUrl
}

export const capturing = async (app) => (await app.invoke('main', 'g_read', { key: 'capturing' })).ok

// The capture program's switch to the portal path: the compositor's own screen copy is
// not used, as on a desktop that does not offer it.
export const PORTAL_ONLY = { LUMECTA_SCREENCOPY: 'off' }

export function waylandStackInstalled() {
  try {
    execFileSync('sh', ['-c', 'command -v sway && command -v swaymsg && command -v wl-paste && command -v dbus-daemon'], {
      stdio: 'ignore',
    })
    return true
  } catch {
    return false
  }
}

const STANDIN_PORTAL = `[portal]
DBusName=org.freedesktop.impl.portal.desktop.lumectatest
Interfaces=org.freedesktop.impl.portal.Access;org.freedesktop.impl.portal.GlobalShortcuts;
UseIn=sway
`
const REFUSING_PORTAL = STANDIN_PORTAL.replace('Access;', 'Access;org.freedesktop.impl.portal.Screenshot;')

export class WaylandSession {
  /**
   * `portals`: "none" (no portal on the bus), "wlr" (xdg-desktop-portal with the wlroots
   * backend for Screenshot and the stand-in for Access and GlobalShortcuts) or "refusing"
   * (a Screenshot the user refuses).
   */
  static async start({ portals = 'none' } = {}) {
    const session = new WaylandSession()
    try {
      await session.#start()
      if (portals !== 'none') await session.#startPortals(portals)
    } catch (error) {
      await session.stop()
      throw error
    }
    return session
  }

  #children = []

  async #start() {
    this.runtime = mkdtempSync(join(tmpdir(), 'lumecta-wl-'))
    mkdirSync(join(this.runtime, 'services'))
    writeFileSync(join(this.runtime, 'bus.conf'), BUS_CONFIG(this.runtime))
    writeFileSync(join(this.runtime, 'sway.conf'), SWAY_CONFIG)
    this.bus = `unix:path=${this.runtime}/bus`

    this.#spawn('dbus-daemon', ['--nofork', `--config-file=${join(this.runtime, 'bus.conf')}`], {})
    await waitFor(() => existsSync(join(this.runtime, 'bus')), { what: 'the private session bus' })

    // SWAYSOCK must be absent, not empty, when sway starts, or it opens no IPC socket.
    this.#spawn(
      'unshare',
      ['--user', '--map-user=1000', '--map-group=1000', 'sway', '-c', join(this.runtime, 'sway.conf')],
      { WLR_BACKENDS: 'headless', WLR_LIBINPUT_NO_DEVICES: '1', WLR_RENDERER: 'pixman', SWAYSOCK: null, DISPLAY: null },
    )
    const socket = await waitFor(() => readdirSync(this.runtime).find((name) => name.startsWith('sway-ipc.')), {
      timeout: 20000,
      what: 'sway',
    })
    this.display = await waitFor(() => readdirSync(this.runtime).find((name) => /^wayland-\d+$/.test(name)), {
      what: 'the Wayland socket',
    })
    this.swaysock = join(this.runtime, socket)
    // The second output; swaymsg may time out under load while sway still makes it.
    try {
      this.swaymsg(['create_output'])
    } catch {
      // Checked below.
    }
    await waitFor(() => this.outputs().length === 2, { timeout: 20000, what: 'two outputs' })

    this.input = this.#spawn(join(BUILD, 'bin/lumecta-wl-virtual-input'), [], {}, ['pipe', 'pipe', 'inherit'])
    let said = ''
    this.input.stdout.on('data', (data) => (said += data))
    await waitFor(() => said.includes('ready'), { what: 'the virtual pointer and keyboard' })
    this.inputSaid = () => said
  }

  async #startPortals(kind) {
    const folder = join(this.runtime, 'portals')
    mkdirSync(folder)
    if (kind === 'wlr') {
      symlinkSync('/usr/share/xdg-desktop-portal/portals/wlr.portal', join(folder, 'wlr.portal'))
      writeFileSync(join(folder, 'lumectatest.portal'), STANDIN_PORTAL)
      // The wlroots backend ends at once without a PipeWire daemon.
      this.#spawn('pipewire', [], {})
      await waitFor(() => existsSync(join(this.runtime, 'pipewire-0')), { what: 'pipewire' })
      this.#spawn('/usr/libexec/xdg-desktop-portal-wlr', [], {})
    } else {
      writeFileSync(join(folder, 'lumectatest.portal'), REFUSING_PORTAL)
    }
    this.shortcutsFile = join(this.runtime, 'shortcuts.json')
    const args = [join(import.meta.dirname, 'portal_standin.py'), this.shortcutsFile]
    if (kind === 'refusing') args.push('--refuse-screenshots')
    this.standin = this.#spawn('/usr/bin/python3', args, {}, ['pipe', 'pipe', 'inherit'])
    let said = ''
    this.standin.stdout.on('data', (data) => (said += data))
    await waitFor(() => said.includes('ready'), { what: 'the portal stand-in' })
    // The front end reads the backends' descriptions from this one folder, and must
    // find the backends on the bus when it starts.
    this.#spawn('/usr/libexec/xdg-desktop-portal', [], { XDG_DESKTOP_PORTAL_DIR: folder })
    await waitFor(() => this.#portalOnBus(), { timeout: 20000, what: 'the portal front end' })
  }

  #portalOnBus() {
    try {
      execFileSync('gdbus', ['introspect', '--session', '--dest', 'org.freedesktop.portal.Desktop', '--object-path', '/org/freedesktop/portal/desktop'], {
        env: mergedEnv(this.baseEnv()),
        stdio: 'ignore',
        timeout: 5000,
      })
      return true
    } catch {
      return false
    }
  }

  /** Makes the stand-in desktop report the global shortcut `id` pressed. */
  activateShortcut(id) {
    this.standin.stdin.write(`activate ${id}\n`)
  }

  /** The stand-in desktop ends the app's shortcut session, as when the user revokes it. */
  endShortcutSession() {
    this.standin.stdin.write('end\n')
  }

  /** The user gives the global shortcut `id` other keys in the stand-in desktop's settings. */
  rebindShortcut(id, keys) {
    this.standin.stdin.write(`rebind ${id} ${keys}\n`)
  }

  #spawn(command, args, extra, stdio = ['ignore', 'ignore', 'ignore']) {
    const child = spawn(command, args, { env: mergedEnv(this.baseEnv(), extra), stdio })
    const exited = new Promise((resolve) => child.once('exit', resolve))
    this.#children.push({ child, exited })
    return child
  }

  /** What every program of this desktop runs with. */
  baseEnv() {
    return {
      XDG_RUNTIME_DIR: this.runtime,
      DBUS_SESSION_BUS_ADDRESS: this.bus,
      XDG_CURRENT_DESKTOP: 'sway',
      XDG_SESSION_TYPE: 'wayland',
      ...(this.display ? { WAYLAND_DISPLAY: this.display } : {}),
      ...(this.swaysock ? { SWAYSOCK: this.swaysock } : {}),
    }
  }

  /** The environment of the app as a native Wayland client: no X11 display at all. */
  appEnv() {
    return { ...this.baseEnv(), GDK_BACKEND: 'wayland', DISPLAY: null }
  }

  swaymsg(args) {
    return execFileSync('swaymsg', args, { env: mergedEnv(this.baseEnv()), encoding: 'utf8', timeout: 10000 })
  }

  outputs() {
    return JSON.parse(execFileSync('swaymsg', ['-t', 'get_outputs', '-r'], { env: mergedEnv(this.baseEnv()), encoding: 'utf8' }))
  }

  /** The windows of the layout, flattened: {app_id, name, focused, visible, rect}. */
  windows() {
    const tree = JSON.parse(this.swaymsg(['-t', 'get_tree', '-r']))
    const found = []
    const walk = (node) => {
      if (node.pid && node.type === 'con') found.push(node)
      for (const child of [...(node.nodes ?? []), ...(node.floating_nodes ?? [])]) walk(child)
    }
    walk(tree)
    return found
  }

  /** Sends lines to the virtual input helper and waits until it has done them all. */
  async #input(lines) {
    const before = this.inputSaid().split('done').length
    this.input.stdin.write(lines.map((line) => `${line}\n`).join(''))
    await waitFor(() => this.inputSaid().split('done').length >= before + lines.length, { what: 'virtual input' })
  }

  #layout() {
    const outputs = this.outputs()
    const width = Math.max(...outputs.map((o) => o.rect.x + o.rect.width))
    const height = Math.max(...outputs.map((o) => o.rect.y + o.rect.height))
    return `${width} ${height}`
  }

  /** Moves the pointer to layout position x, y (logical pixels). */
  async pointTo(x, y) {
    await this.#input([`move ${Math.round(x)} ${Math.round(y)} ${this.#layout()}`])
  }

  /** A click of the left button at layout position x, y. */
  async click(x, y) {
    await this.pointTo(x, y)
    await this.#input(['press', 'release'])
  }

  /** A drag with the left button from one layout position to another, in a few steps. */
  async drag(fromX, fromY, toX, toY) {
    const layout = this.#layout()
    const steps = [0.25, 0.5, 0.75, 1].map((f) => `move ${Math.round(fromX + (toX - fromX) * f)} ${Math.round(fromY + (toY - fromY) * f)} ${layout}`)
    await this.#input([`move ${fromX} ${fromY} ${layout}`, 'press', ...steps, 'release'])
  }

  /** Presses ("press") or releases ("release") the left button where the pointer is. */
  async button(action) {
    await this.#input([action])
  }

  /** Presses and releases the key with this evdev code (1 = Escape). */
  async key(code) {
    await this.#input([`key ${code}`])
  }

  /** The clipboard as wl-paste reads it ("" when empty). */
  paste() {
    try {
      return execFileSync('wl-paste', ['--no-newline'], { env: mergedEnv(this.baseEnv()), encoding: 'utf8', timeout: 5000 })
    } catch {
      return ''
    }
  }

  /** Sets the clipboard from another client, as a user copying in another program does. */
  copyElsewhere(text) {
    // wl-copy's background child keeps inherited pipes open: its output goes nowhere.
    execFileSync('sh', ['-c', 'wl-copy -- "$1" >/dev/null 2>&1', 'wl-copy', text], { env: mergedEnv(this.baseEnv()) })
  }

  async stop() {
    for (const { child, exited } of this.#children.reverse()) await stopChild(child, exited)
    this.#children = []
    if (this.runtime) rmSync(this.runtime, { recursive: true, force: true })
  }
}
