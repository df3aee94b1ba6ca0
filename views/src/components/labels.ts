// Catalog keys the shared overlays borrow for their icon buttons: the catalog has no
// section of its own for them, and these texts say the same in every locale.

/** "Cancel": closes an overlay without keeping anything. */
export const CANCEL_KEY = 'settings.record_shortcut_tips_3'

/** "Submit" (确认): keeps what the overlay made. */
export const ACCEPT_KEY = 'text.pdf_password_confirm'
