// Keeps the page behind a full-window overlay still, without letting the layout jump
// when its scroll bar goes away.

function mainArea(): HTMLElement | null {
  return document.querySelector<HTMLElement>('.frame-main')
}

export function afterOpen(): void {
  const main = mainArea()
  if (!main) return
  if (main.scrollHeight <= main.clientHeight) return
  main.style.paddingRight = '6px'
  main.style.overflow = 'hidden'
}

export function beforeClose(): void {
  const main = mainArea()
  if (!main) return
  main.style.paddingRight = '0'
  main.style.overflow = ''
}
