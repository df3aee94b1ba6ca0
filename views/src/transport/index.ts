// The window's service client, configured from the deployment values.
import deployment from 'virtual:deployment'
import { createClient } from './client'

export {
  createClient,
  setSessionCheck,
  joinUrl,
  roundTimeout,
  TransportError,
  DEFAULT_TIMEOUT_MS,
  SIGNATURE_REJECTED,
  type Client,
  type ClientConfig,
  type Envelope,
  type HttpResponse,
  type RequestBody,
  type RequestOptions,
  type ResponseType,
} from './client'
export { CustomErr, ChainBreakErr, isCustomErr, isChainBreakErr, failureText, type ErrData } from './errors'
export { PROVIDER_ERRORS, providerErrorText } from './providers'
export { reasonPhrase } from './status'

export const client = createClient({ apiBase: deployment.api_base, secondaryHost: deployment.api_secondary_host })

export const { post, get, isOwnService } = client
