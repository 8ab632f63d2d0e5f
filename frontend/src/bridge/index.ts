import { type Bridge, createBridge } from './bridge';
import { type Invoke } from './commands';
import { type BridgeHost } from './transport';

export type { Bridge } from './bridge';
export type { ArgsOf, CommandName, Invoke, ResultOf } from './commands';

// Created when the first page module loads, so the desktop event hook exists before any page code runs.
const bridge: Bridge = createBridge(globalThis as unknown as BridgeHost);

// Typed by the command map: a name outside it, or a wrong argument, does not compile.
export const invoke: Invoke = (cmd, ...args) => bridge.invoke(cmd, args[0] ?? undefined) as never;
// As `invoke`, rejecting with a CommandFailure that carries the kind of the core's error beside its text.
export const invokeWithKind: Invoke = (cmd, ...args) => bridge.invokeWithKind(cmd, args[0] ?? undefined) as never;
export { CommandFailure } from './transport';
export const listen = bridge.listen;
