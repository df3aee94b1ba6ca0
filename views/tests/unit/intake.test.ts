import { createHash } from 'node:crypto'
import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  baseNameOfPath,
  decodeEntities,
  firstImageSource,
  downloadName,
  downloadPicture,
  isImageDataUrl,
  isPdfDataUrl,
  isWebAddress,
  madeUpName,
  pictureKey,
  readAddress,
  readFile,
  readPath,
  preparePicture,
  targetSize,
  takeOrientation,
} from '@/intake'
import { fakeNative, reply, type FakeNative } from '../support/native'

const NOW = new Date(2026, 11, 13, 22, 15, 0)

describe('address test', () => {
  it.each([
    ['http://example.com/a.png', true],
    ['HTTPS://EXAMPLE.COM/A.PNG', true],
    ['https://a.b', true],
    ['https://ab', true],
    ['http://x', false],
    ['https://.example.com', false],
    ['https://$x.com', false],
    ['https://?q', false],
    ['https://#top', false],
    ['https:// example.com', false],
    ['ftp://example.com/a.png', false],
    ['see https://example.com/a.png', false],
    ['https://example.com/a.png and more', false],
    ['https://example.com/a\n.png', false],
    ['https://e\nxample.com', false],
    ['', false],
  ])('%j is an address: %s', (text, expected) => {
    expect(isWebAddress(text)).toBe(expected)
  })
})

describe('entity decoding of pasted src values', () => {
  it.each([
    ['https://x.com/a.png?w=1&amp;h=2', 'https://x.com/a.png?w=1&h=2'],
    ['&lt;&le;&gt;&ge;&quot;&#039;', '<≤>≥"\''],
    ['a&nbsp;b&#39;c&#x27;d', 'abcd'],
    ['&amp;lt;', '&lt;'],
    ['a & b; c', 'a & b; c'],
    ['no entities', 'no entities'],
  ])('%j → %j', (text, expected) => {
    expect(decodeEntities(text)).toBe(expected)
  })
})

describe('the src of the first img in pasted HTML', () => {
  it.each([
    ['double quotes, entities decoded', '<p>x</p><img alt="" src="https://h/a.png?x=1&amp;y=2"><img src="b">', 'https://h/a.png?x=1&y=2'],
    ['single quotes', "<img src='x&lt;y'>", 'x<y'],
    ['no quotes, the first of two', '<img src=a.png><img src=b.png>', 'a.png'],
    ['upper-case names and white space around the value', '<IMG SRC = " a.png ">', 'a.png'],
    ['a data-src before the src is another attribute', '<img data-src="lazy.png" src="real.png">', 'real.png'],
    ['a data-src alone gives nothing', '<img data-src="lazy.png">', ''],
    ['"src=" inside another value is no attribute', '<img alt="see src=fake.png" src="real.png">', 'real.png'],
    ['a self-closing tag', '<img/src="a.png"/>', 'a.png'],
    ['an element whose name starts with img', '<imgs src="no.png"><img src="yes.png">', 'yes.png'],
    ['no img at all', '<b>bold</b>', ''],
  ])('%s', (_, html, expected) => {
    expect(firstImageSource(html)).toBe(expected)
  })
})

describe('kind tests', () => {
  it.each([
    ['data:image/png;base64,iVBO', true, false],
    ['data:image/jpeg;base64,/9j/', true, false],
    ['data:image/svg+xml;base64,PHN2', false, false],
    ['data:image/png,rawtext', false, false],
    ['data:application/pdf;base64,JVBERi0', false, true],
    ['data:application/pdf,JVBERi0', false, false],
    ['data:application/octet-stream;base64,AAAA', false, false],
    ['https://example.com/a.png', false, false],
  ])('%j: image %s, pdf %s', (dataUrl, image, pdf) => {
    expect(isImageDataUrl(dataUrl)).toBe(image)
    expect(isPdfDataUrl(dataUrl)).toBe(pdf)
  })
})

describe('made-up names', () => {
  it.each([
    ['screenshot', 'data:image/png;base64,AAAA', /^screenshot_20261213_221500_[0-9a-z]{8}\.png$/],
    ['', 'data:image/jpeg;base64,AAAA', /^img_20261213_221500_[0-9a-z]{8}\.jpeg$/],
    ['img', undefined, /^img_20261213_221500_[0-9a-z]{8}\.png$/],
  ])('prefix %j with %j', (prefix, dataUrl, pattern) => {
    expect(madeUpName(prefix, dataUrl, NOW)).toMatch(pattern)
  })

  it('pads every date and time part and draws new characters each time', () => {
    const early = new Date(2027, 0, 2, 3, 4, 5)
    const names = new Set(Array.from({ length: 20 }, () => madeUpName('p', undefined, early)))
    expect([...names][0]).toMatch(/^p_20270102_030405_/)
    expect(names.size).toBe(20)
  })
})

describe('download names', () => {
  it.each([
    ['the last segment with a picture extension', 'https://cdn.example.com/img/photo.png?x=1#top', 'image/png', 'photo.png'],
    ['a fragment before the query', 'https://example.com/a/pic.jpeg#x?y', 'image/jpeg', 'pic.jpeg'],
    ['an svg name', 'http://example.com/logo.svg', 'image/svg+xml', 'logo.svg'],
  ])('keeps %s', (_, address, type, expected) => {
    expect(downloadName(address, type, NOW)).toBe(expected)
  })

  it.each([
    ['an upper-case extension', 'https://img.example.com/photo.PNG?size=2', 'image/png', /^img_example_com_20261213_221500_[0-9a-z]{8}\.png$/],
    ['no extension', 'https://example.com:8080/render?id=4', 'image/jpeg', /^example_com_8080_20261213_221500_[0-9a-z]{8}\.jpeg$/],
    ['user and port', 'http://user@host.example.org:81/x', 'image/gif', /^user_host_example_org_81_20261213_221500_[0-9a-z]{8}\.gif$/],
    ['a name over 100 characters', `https://example.com/${'a'.repeat(97)}.png`, 'image/png', /^example_com_20261213_221500_[0-9a-z]{8}\.png$/],
    ['a non-picture extension', 'https://example.com/page.html', 'image/webp', /^example_com_20261213_221500_[0-9a-z]{8}\.webp$/],
  ])('makes one up for %s', (_, address, type, pattern) => {
    expect(downloadName(address, type, NOW)).toMatch(pattern)
  })

  it('keeps a name of exactly 100 characters', () => {
    const name = `${'a'.repeat(96)}.png`
    expect(downloadName(`https://example.com/${name}`, 'image/png', NOW)).toBe(name)
  })
})

describe('download through the service transport', () => {
  let native: FakeNative
  afterEach(() => {
    native?.restore()
    vi.restoreAllMocks()
  })

  const PNG_BYTES = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3])

  it('reads the reply as a file of the reply media type, named by the download rule', async () => {
    native = fakeNative({
      http: () => ({ ...reply(200, ''), headers: [['Content-Type', 'image/png']], body: Buffer.from(PNG_BYTES).toString('base64') }),
    })
    const picture = await readAddress('https://img.example.com/photo.PNG?size=2')
    expect(picture.name).toMatch(/^img_example_com_\d{8}_\d{6}_[0-9a-z]{8}\.png$/)
    expect(picture.size).toBe(PNG_BYTES.length)
    expect(picture.dataUrl).toBe(`data:image/png;base64,${Buffer.from(PNG_BYTES).toString('base64')}`)
    const sent = native.http[0]
    expect([sent.url, sent.method, sent.body]).toEqual(['https://img.example.com/photo.PNG?size=2', 'get', undefined])
  })

  it('a media type with parameters keeps only the type', async () => {
    native = fakeNative({ http: () => ({ ...reply(200, 'x'), headers: [['content-type', 'image/JPEG; charset=binary']] }) })
    const file = await downloadPicture('https://example.com/a.jpg')
    expect([file.name, file.type]).toEqual(['a.jpg', 'image/jpeg'])
  })

  it.each([404, 500, 204])('status %i fails with the download text', async (status) => {
    vi.spyOn(console, 'debug').mockImplementation(() => {})
    native = fakeNative({ http: () => reply(status, 'gone', [['content-type', 'image/png']]) })
    await expect(downloadPicture('https://example.com/a.png')).rejects.toThrow(/^Failed to get url to dataurl$/)
  })

  it('a network failure passes the shell text on', async () => {
    vi.spyOn(console, 'debug').mockImplementation(() => {})
    native = fakeNative({ http: () => { throw 'failed to execute API: Network Error: connection refused' } })
    await expect(downloadPicture('https://example.com/a.png')).rejects.toBe('failed to execute API: Network Error: connection refused')
  })

  it.each(['https://exa mple.com/a.png', 'https://example.com/a\u0001.png', 'https://example.com/\ta.png'])(
    'refuses %j without sending it',
    async (address) => {
      native = fakeNative({ http: () => reply(200, '') })
      await expect(downloadPicture(address)).rejects.toThrow('white space or control characters')
      expect(native.http).toEqual([])
    },
  )
})

describe('reading files and paths', () => {
  let native: FakeNative
  afterEach(() => native?.restore())

  it('a file keeps its own name, size and media type', async () => {
    const file = new File([new Uint8Array([0xff, 0xd8, 0xff, 0xe0])], 'shot.jpg', { type: 'image/jpeg' })
    expect(await readFile(file)).toEqual({ name: 'shot.jpg', size: 4, dataUrl: 'data:image/jpeg;base64,/9j/4A==' })
  })

  it('a path gives the last component as name and the data URL length as size', async () => {
    native = fakeNative({ handlers: { read_file_dataurl: (args) => (args.file === '/home/u/pics/a b.png' ? 'data:image/png;base64,AAAA' : null) } })
    expect(await readPath('/home/u/pics/a b.png')).toEqual({ name: 'a b.png', size: 26, dataUrl: 'data:image/png;base64,AAAA' })
  })

  it('a failing read passes the shell text on', async () => {
    native = fakeNative({ handlers: { read_file_dataurl: () => { throw 'No such file or directory (os error 2)' } } })
    await expect(readPath('/missing.png')).rejects.toBe('No such file or directory (os error 2)')
  })

  it.each([
    ['C:\\Users\\u\\scan.png', 'windows', 'scan.png'],
    ['/home/u/scan.png', 'linux', 'scan.png'],
    ['/home/u/odd\\name.png', 'linux', 'odd\\name.png'],
  ])('%j on %s is named %j', (path, platform, name) => {
    expect(baseNameOfPath(path, platform)).toBe(name)
  })
})

describe('picture key', () => {
  it('is the SHA-1 of the data URL text in lower-case hex', async () => {
    const dataUrl = 'data:image/png;base64,iVBORw0KGgo='
    const key = await pictureKey(dataUrl)
    expect(key).toBe(createHash('sha1').update(dataUrl).digest('hex'))
    expect(key).toMatch(/^[0-9a-f]{40}$/)
    expect(await pictureKey(dataUrl)).toBe(key)
    expect(await pictureKey('data:image/jpeg;base64,iVBORw0KGgo=')).not.toBe(key)
  })
})

describe('preparation sizes', () => {
  it.each([
    [4000, 3000, 1440, 1080],
    [3000, 4000, 1080, 1440],
    [600, 2000, 600, 2000],
    [2000, 600, 2000, 600],
    [1079, 5000, 1079, 5000],
    [2000, 2000, 1080, 1080],
    [1080, 1080, 1080, 1080],
    [1200, 30000, 396, 9900],
    [30000, 1200, 9900, 396],
    // 725.9999999999999 before the noise is rounded away.
    [2200, 30000, 726, 9900],
    [1081, 1083, 1080, 1081],
    [12000, 12000, 1080, 1080],
  ])('%i × %i becomes %i × %i', (width, height, w, h) => {
    expect(targetSize(width, height)).toEqual({ width: w, height: h })
  })
})

/** A JPEG header with an EXIF block whose orientation tag holds `orientation`. */
function exifJpeg(orientation: number, little: boolean): Uint8Array {
  const tiff = little
    ? [0x49, 0x49, 0x2a, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, orientation, 0x00, 0x00, 0x00, 0, 0, 0, 0]
    : [0x4d, 0x4d, 0x00, 0x2a, 0x00, 0x00, 0x00, 0x08, 0x00, 0x01, 0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, orientation, 0x00, 0x00, 0, 0, 0, 0]
  const segment = [0x45, 0x78, 0x69, 0x66, 0x00, 0x00, ...tiff]
  const length = segment.length + 2
  return new Uint8Array([0xff, 0xd8, 0xff, 0xe1, length >> 8, length & 0xff, ...segment, 0xff, 0xd9])
}

describe('EXIF orientation', () => {
  it.each([
    ['little-endian', true],
    ['big-endian', false],
  ])('is read from a %s header and set to 1 in the bytes', (_, little) => {
    const bytes = exifJpeg(6, little)
    expect(takeOrientation(bytes)).toBe(6)
    expect(takeOrientation(bytes)).toBe(1)
    const untouched = exifJpeg(6, little)
    const changed = [...bytes.keys()].filter((i) => bytes[i] !== untouched[i])
    expect(changed).toHaveLength(1)
  })

  it.each([
    ['no JPEG start', new Uint8Array([0x89, 0x50, 0x4e, 0x47])],
    ['no APP1 segment', new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 4, 0, 0, 0xff, 0xd9])],
    ['a directory offset past the end', (() => { const b = exifJpeg(6, true); b[16] = 0xf0; return b })()],
    ['a bad byte order', (() => { const b = exifJpeg(6, true); b[12] = 0x41; return b })()],
    ['a cut header', exifJpeg(6, true).subarray(0, 20)],
  ])('is 1 for %s, with the bytes left as they were', (_, bytes) => {
    const before = [...bytes]
    expect(takeOrientation(bytes)).toBe(1)
    expect([...bytes]).toEqual(before)
  })
})

describe('preparation refuses what is not a picture', () => {
  it.each([
    ['a text data URL', 'data:text/plain;base64,aGVsbG8='],
    ['a PDF', 'data:application/pdf;base64,JVBERi0='],
    ['an address', 'https://example.com/a.png'],
    ['an empty text', ''],
  ])('%s', async (_, dataUrl) => {
    await expect(preparePicture(dataUrl)).rejects.toThrow(/^The first argument must be an image File or Blob object\.$/)
  })
})
