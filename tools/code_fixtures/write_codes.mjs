// Writes the bar codes of the positive fixtures as PNG files with the decoder library's
// own writer: node write_codes.mjs DIR (run from views/, where the library is installed).
import { readFileSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { join } from 'node:path'

const require = createRequire(join(process.cwd(), 'package.json'))
const writer = await import(require.resolve('zxing-wasm/full'))
const wasm = readFileSync(require.resolve('zxing-wasm/full/zxing_full.wasm'))
await writer.prepareZXingModule({ overrides: { wasmBinary: wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.length) }, fireImmediately: true })

const CODES = {
  code128: ['Code128', 'LUMECTA-128-42'],
  ean13: ['EAN13', '590123412345'],
  upca: ['UPCA', '03600029145'],
  code39vin: ['Code39', 'I1M8GDM9AXKP042788'],
  codabar: ['Codabar', 'A40156B'],
  itf: ['ITF', '12345678'],
  code93: ['Code93', 'CODE93 TEST'],
}
for (const [name, [format, text]] of Object.entries(CODES)) {
  const written = await writer.writeBarcode(text, { format, scale: 2 })
  if (written.error) throw new Error(`${name}: ${written.error}`)
  writeFileSync(join(process.argv[2], `${name}.png`), Buffer.from(await written.image.arrayBuffer()))
}
