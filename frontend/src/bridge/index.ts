import { type Bridge, createBridge } from './bridge';
import { type BridgeHost } from './transport';

export type { Bridge } from './bridge';

// Created when the first page module loads, so the desktop event hook exists before any page code runs.
const bridge: Bridge = createBridge(globalThis as unknown as BridgeHost);

export const invoke = bridge.invoke;
export const listen = bridge.listen;
