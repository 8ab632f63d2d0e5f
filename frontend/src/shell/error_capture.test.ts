import { describe, expect, it } from 'vitest';
import { describeRejection } from './error_capture';

describe('unhandled rejection log line', () => {
  it('reads a page-side Error with its stack', () => {
    const error = new Error('boom');
    expect(describeRejection(error)).toBe(`Unhandled rejection: boom\n${error.stack}`);
  });

  it.each([
    [
      'a failed command (the core text)',
      'Failed to delete meeting: busy',
      'Unhandled rejection: Failed to delete meeting: busy',
    ],
    ['another value', 42, 'Unhandled rejection: 42'],
  ])('reads %s without a stack', (_name, reason, line) => {
    expect(describeRejection(reason)).toBe(line);
  });
});
