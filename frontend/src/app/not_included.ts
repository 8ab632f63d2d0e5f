// Stands in for the PDF library's optional helpers (HTML rendering through html2canvas and DOMPurify,
// SVG drawing through canvg). The export draws text and shapes only, so none of them is built in;
// a call that would need one fails with this error instead of loading it.
throw new Error('not included: this build has no HTML or SVG rendering for PDF files');
