import { describe, expect, it } from 'vitest'
import { formatDate, hidePhone } from '@/frame/format'

const date = new Date(2024, 0, 5, 3, 7, 9)

describe('formatDate', () => {
  it.each([
    ['the full pattern pads every field', 'yyyy-MM-dd hh:mm:ss', '2024-01-05 03:07:09'],
    ['single letters stay unpadded', 'yy/M/d h:m:s', '24/1/5 3:7:9'],
    ['three y give the last three digits', 'yyy', '024'],
    ['one y gives the last digit', 'y', '4'],
    ['a long run is padded to two digits', 'MMM', '01'],
    ['only the first run of a letter is replaced', 'MM-MM', '01-MM'],
    ['minutes and months are told apart by case', 'mm|MM', '07|01'],
    ['text without pattern letters is kept', 'Hello', 'Hello'],
  ])('%s', (_name, pattern, expected) => {
    expect(formatDate(date, pattern)).toBe(expected)
  })

  it.each([
    ['a time stamp in milliseconds', date.getTime()],
    ['a date text', '2024-01-05T03:07:09'],
  ])('reads %s as a date', (_name, time) => {
    expect(formatDate(time, 'yyyyMMddhhmmss')).toBe('20240105030709')
  })

  it('hours run 0 to 23', () => {
    expect(formatDate(new Date(2024, 11, 31, 23, 59, 58), 'h:m:s M/d')).toBe('23:59:58 12/31')
  })

  it.each([undefined, null, '', 'not a date'])('gives nothing for %s', (time) => {
    expect(formatDate(time as string | undefined, 'yyyy')).toBeUndefined()
  })
})

describe('hidePhone', () => {
  it.each([
    ['a bare number', '13812345678', '138****5678'],
    ['a number inside text', 'tel 13812345678 end', 'tel 138****5678 end'],
    ['only the first number', '13812345678/13987654321', '138****5678/13987654321'],
    ['ten digits are not a phone number', '1381234567', '1381234567'],
    ['a longer run hides its first eleven digits', '138123456789', '138****56789'],
    ['text without digits', 'ann@example.test', 'ann@example.test'],
    ['the empty text', '', ''],
  ])('%s', (_name, input, expected) => {
    expect(hidePhone(input)).toBe(expected)
  })
})
